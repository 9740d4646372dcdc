// No data, no variables, no constraints: only the script's frame.
minimize 0;
