// core of lowering_base
