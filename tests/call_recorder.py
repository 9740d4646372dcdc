"""A stand-in for an outside function: records each call and the thread it ran on, then
answers with a fixed result or raises a fixed error."""

import threading


class Recorder:
    def __init__(self, result=None, error=None):
        self.calls = []
        self.threads = []
        self.result = result
        self.error = error

    def __call__(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        self.threads.append(threading.current_thread())
        if self.error is not None:
            raise self.error
        return self.result
