"""The runtime of the generated scripts: the check of a point, the proof of an answer and the
solver procedures that follow the solve, as Python source.

A script must run where pemrix cannot be imported, so it carries this code inline: the build
copies the definitions of these modules into the C++ generators (tools/embed_runtime.py), and
a generator writes the ones a script uses, verbatim. The modules are plain Python beside that,
so tests call their functions directly and the linter reads them.
"""
