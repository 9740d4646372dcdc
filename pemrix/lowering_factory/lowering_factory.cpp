// core of lowering_factory
