"""Start-up of the interactive modelling environment."""


class ZEVADI:
    """The Pemrix IDE (not available in this build)."""

    def __init__(self, debug=False):
        raise NotImplementedError(
            "The Pemrix IDE is not available in this build: "
            "the interactive modelling environment has not been installed yet.")

    def mainloop(self):
        raise NotImplementedError("The Pemrix IDE is not available in this build.")
