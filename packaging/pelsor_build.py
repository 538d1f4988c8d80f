"""The build backend of pyproject.toml: packs what the CMake build made for
the running Python into a wheel. It needs nothing but the standard library,
so that a wheel builds offline and without build isolation."""
import base64
import hashlib
import os
import sys
import sysconfig
import zipfile

_source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def _build_dir():
    return os.path.abspath(os.environ.get("PELSOR_BUILD") or os.path.join(_source, "build"))


def _version(build):
    scope = {}
    path = os.path.join(build, "python", "java", "_version.py")
    if not os.path.exists(path):
        raise RuntimeError("%s is missing: build pelsor first (make build), or set PELSOR_BUILD" % path)
    with open(path) as f:
        exec(f.read(), scope)
    return scope["__version__"]


def _files(build):
    """(path in the wheel, file) for the running Python."""
    ver = "%d.%d" % sys.version_info[:2]
    package = os.path.join(build, "python", "java")
    ext = "pelsor" + sysconfig.get_config_var("EXT_SUFFIX")
    wanted = [(os.path.join("java", ext), os.path.join(package, ext)),
              (os.path.join("java", "libpelsor_java-%s.so" % ver),
               os.path.join(build, "lib", "libpelsor_java-%s.so" % ver)),
              (os.path.join("java", "pelsor.jar"), os.path.join(build, "pelsor.jar"))]
    for name in sorted(os.listdir(package)):
        if name.endswith((".py", ".pyi")) or name == "py.typed":
            wanted.append((os.path.join("java", name), os.path.join(package, name)))
    for _, path in wanted:
        if not os.path.exists(path):
            raise RuntimeError("%s is missing: pelsor was not built for Python %s (PELSOR_PYTHONS)" % (path, ver))
    return wanted


def _tag():
    impl = "cp%d%d" % sys.version_info[:2]
    return "%s-%s-%s" % (impl, impl, sysconfig.get_platform().replace("-", "_").replace(".", "_"))


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return "%s,sha256=%s,%d" % (name, digest, len(data))


def get_requires_for_build_wheel(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    build = _build_dir()
    version = _version(build)
    tag = _tag()
    dist_info = "pelsor-%s.dist-info" % version
    metadata = ("Metadata-Version: 2.1\nName: pelsor\nVersion: %s\n"
                "Summary: Java from Python and Python from Java in one process\n"
                "Requires-Python: >=3.8,<3.14\n" % version)
    wheel = ("Wheel-Version: 1.0\nGenerator: pelsor_build\nRoot-Is-Purelib: false\nTag: %s\n" % tag)
    name = "pelsor-%s-%s.whl" % (version, tag)
    records = []
    with zipfile.ZipFile(os.path.join(wheel_directory, name), "w", zipfile.ZIP_DEFLATED) as z:
        for arcname, path in _files(build):
            with open(path, "rb") as f:
                data = f.read()
            info = zipfile.ZipInfo(arcname, date_time=(2020, 1, 1, 0, 0, 0))
            info.external_attr = (0o755 if path.endswith(".so") else 0o644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data)
            records.append(_record_line(arcname, data))
        for arcname, text in ((dist_info + "/METADATA", metadata), (dist_info + "/WHEEL", wheel)):
            z.writestr(arcname, text)
            records.append(_record_line(arcname, text.encode()))
        records.append(dist_info + "/RECORD,,")
        z.writestr(dist_info + "/RECORD", "\n".join(records) + "\n")
    return name
