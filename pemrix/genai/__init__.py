"""Generative modelling package: drives language models to write OPL models and data."""
