"""Use Java from Python: proxies of Java classes and objects."""
from java.pelsor import *  # noqa: F401,F403
