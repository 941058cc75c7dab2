"""The environment a benchmark runs the program in: its own XDG folders under a scratch root, so
that nothing of the user's profile is read or written, and offscreen unless told otherwise."""

import os


def private_home_env(root):
    env = dict(os.environ)
    for name in ('XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME', 'XDG_RUNTIME_DIR'):
        path = os.path.join(root, name.lower())
        os.makedirs(path, mode=0o700)
        env[name] = path
    env.setdefault('QT_QPA_PLATFORM', 'offscreen')
    return env
