"""Model and data texts as the compiler reads them, whichever way they came.

A file is read with "\\r\\n" and a lone "\\r" as line ends, as Python's text files read them.
A text handed over as a string (a tool's argument, standard input, a language model's reply)
must give the same model: left as it was, a "//" comment before a lone "\\r" would run on to
the next "\\n" and take the line after it along, so one path would keep a constraint or a
data value that the other drops. Every text therefore passes through here before it is
scanned or parsed.
"""


def normalise_line_ends(text):
    """`text` with each "\\r\\n" and each lone "\\r" written as "\\n"."""
    if "\r" not in text:
        return text
    return text.replace("\r\n", "\n").replace("\r", "\n")
