"""matplotlib set up as the scripts draw with it: into files, with their texts taken as plain text."""


def pyplot():
    """matplotlib.pyplot on the Agg backend (no display needed), with math text off.

    Titles and labels hold file names and the run's own context: a "$" there is a dollar sign, and
    read as the start of a formula it would garble the text or, when the formula does not parse,
    fail the whole picture. ImportError when matplotlib is not installed.
    """
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    matplotlib.rcParams["text.parse_math"] = False
    return plt
