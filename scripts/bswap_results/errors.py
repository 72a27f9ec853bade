"""The one error the scripts raise for a bad input or a failed write."""


class ResultsError(Exception):
    """A bad input or a failed write; str() is the one-line reason."""


def describe_os_error(error):
    return error.strerror or str(error) or type(error).__name__
