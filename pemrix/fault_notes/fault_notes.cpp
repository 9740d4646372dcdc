// core of fault_notes
