// The rank-word collectors of sites A, B and C.
