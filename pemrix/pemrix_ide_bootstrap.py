"""Start-up of the interactive modelling environment, which this system does not include."""

IDE_NOT_INCLUDED = ("The Pemrix IDE is not part of this system; "
                    "see `pemrix --help` for the commands it offers.")


class ZEVADI:
    """Stands where the IDE would start: ends the program with one line saying so."""

    def __init__(self, debug=False):
        # SystemExit with a text: the interpreter prints it and ends with status 1,
        # without a traceback, and the command line lets it through.
        raise SystemExit(IDE_NOT_INCLUDED)

    def mainloop(self):
        raise SystemExit(IDE_NOT_INCLUDED)
