# Type information for the package `java`. Java packages (java.util, ...)
# are modules made at import time, so their classes are typed as Any.
from typing import Any, Callable, Iterable, Optional, Sequence, Type

from java.pelsor import JavaArray as JavaArray
from java.pelsor import JavaClass as JavaClass
from java.pelsor import JavaObject as JavaObject
from java.pelsor import JavaThrowable as JavaThrowable
from java.pelsor import cast as cast
from java.pelsor import jarray as jarray
from java.pelsor import jclass as jclass

def implements(*interfaces: Any) -> Type[Any]: ...
def is_started() -> bool: ...
def start_jvm(class_path: Iterable[str] = ..., options: Iterable[str] = ...,
              java_home: Optional[str] = ...) -> None: ...
def __getattr__(name: str) -> Any: ...
