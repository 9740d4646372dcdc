// core of matrix_lowering
