# Type information for the package `java`. Java packages (java.util, ...)
# are modules made at import time, so their classes are typed as Any.
from typing import Any, Iterable, Optional, Type

from java.pelsor import JavaArray as JavaArray
from java.pelsor import JavaClass as JavaClass
from java.pelsor import JavaObject as JavaObject
from java.pelsor import JavaThrowable as JavaThrowable
from java.pelsor import JByte as JByte
from java.pelsor import JChar as JChar
from java.pelsor import JDouble as JDouble
from java.pelsor import JFloat as JFloat
from java.pelsor import JInt as JInt
from java.pelsor import JLong as JLong
from java.pelsor import JShort as JShort
from java.pelsor import cast as cast
from java.pelsor import jarray as jarray
from java.pelsor import jclass as jclass

class synchronized:
    def __init__(self, obj: JavaObject) -> None: ...
    def __enter__(self) -> JavaObject: ...
    def __exit__(self, *exc: Any) -> bool: ...

def implements(*interfaces: Any) -> Type[Any]: ...
def is_started() -> bool: ...
def start_jvm(class_path: Iterable[str] = ..., options: Iterable[str] = ...,
              java_home: Optional[str] = ...) -> None: ...
def __getattr__(name: str) -> Any: ...
