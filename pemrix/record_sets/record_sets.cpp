// core of record_sets
