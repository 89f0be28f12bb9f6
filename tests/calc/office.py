"""A headless LibreOffice for tests: a throwaway profile, our extension's type library and
component registered from the unpacked Calyndra.oxt without installing anything, and a
UNO connection over a private pipe. Needs Debian's python3-uno (run with /usr/bin/python3).
"""

import os
import shutil
import subprocess
import time
import xml.etree.ElementTree as ET
import zipfile

import uno
from com.sun.star.beans import PropertyValue
from com.sun.star.connection import NoConnectException

MANIFEST_NS = "{http://openoffice.org/2001/manifest}"
TYPE_LIBRARY = "application/vnd.sun.star.uno-typelibrary;type=RDB"
COMPONENTS = "application/vnd.sun.star.uno-components"


def unpack_extension(oxt, folder):
    """Unpacks the extension and returns (type library, component list) as the package's
    manifest names them, so that the test uses exactly what Extension Manager would."""
    with zipfile.ZipFile(oxt) as package:
        package.extractall(folder)
    manifest = ET.parse(os.path.join(folder, "META-INF", "manifest.xml")).getroot()
    found = {}
    for entry in manifest.iter(MANIFEST_NS + "file-entry"):
        media_type = entry.get(MANIFEST_NS + "media-type").split(";platform=")[0]
        found[media_type] = os.path.join(folder, entry.get(MANIFEST_NS + "full-path"))
    missing = [kind for kind in (TYPE_LIBRARY, COMPONENTS) if kind not in found]
    if missing:
        raise RuntimeError(f"{oxt}: the manifest lists no {missing}")
    return found[TYPE_LIBRARY], found[COMPONENTS]


def file_url(path):
    return uno.systemPathToFileUrl(os.path.abspath(path))


def properties(**values):
    result = []
    for name, value in values.items():
        item = PropertyValue()
        item.Name = name
        item.Value = value
        result.append(item)
    return tuple(result)


class Office:
    """One soffice process for the life of the object (use it in a with statement):
    headless, or with windows on the X display `display` (an Xvfb, for screenshots)."""

    def __init__(self, work, oxt, soffice="soffice", start_timeout=120, display=None):
        self.work = os.path.abspath(work)
        os.makedirs(self.work, exist_ok=True)
        types, components = unpack_extension(oxt, os.path.join(self.work, "extension"))
        program = os.path.dirname(os.path.realpath(shutil.which(soffice)))
        # Setting the variables replaces the office's own lists: keep its folders of types
        # and services, and add ours.
        more_types = f"<{file_url(os.path.join(program, 'types'))}>* {file_url(types)}"
        more_services = f"<{file_url(os.path.join(program, 'services'))}>* {file_url(components)}"
        pipe = f"calyndra_test_{os.getpid()}"
        self.log_path = os.path.join(self.work, "soffice.log")
        self.log = open(self.log_path, "wb")
        self.process = subprocess.Popen(
            [soffice] + (["--headless", "--invisible"] if display is None else []) +
            ["--nologo", "--norestore", "--nodefault", "--nolockcheck",
             f"-env:UserInstallation={file_url(os.path.join(self.work, 'profile'))}",
             f"-env:URE_MORE_TYPES={more_types}", f"-env:URE_MORE_SERVICES={more_services}",
             f"--accept=pipe,name={pipe};urp;StarOffice.ComponentContext"],
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT,
            env=self._environment(self.work, display))
        local = uno.getComponentContext()
        resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
        deadline = time.monotonic() + start_timeout
        while True:
            try:
                context = resolver.resolve(f"uno:pipe,name={pipe};urp;StarOffice.ComponentContext")
                break
            except NoConnectException:
                if self.process.poll() is not None:
                    raise RuntimeError(f"soffice ended with {self.process.returncode}; see {self.log_path}")
                if time.monotonic() > deadline:
                    self.close()
                    raise RuntimeError(f"soffice did not answer within {start_timeout} s; see {self.log_path}")
                time.sleep(0.25)
        self.context = context
        self.desktop = context.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", context)

    @staticmethod
    def _environment(work, display):
        # Nothing of the caller's desktop or home may reach the office.
        environment = {key: value for key, value in os.environ.items()
                       if key not in ("DISPLAY", "WAYLAND_DISPLAY") and not key.startswith("XDG_")}
        if display is None:
            environment["SAL_USE_VCLPLUGIN"] = "svp"
        else:
            environment["SAL_USE_VCLPLUGIN"] = "gen"
            environment["DISPLAY"] = display
        environment["HOME"] = os.path.join(work, "home")
        os.makedirs(environment["HOME"], exist_ok=True)
        return environment

    def load(self, path, hidden=True):
        return self.desktop.loadComponentFromURL(file_url(path), "_blank", 0, properties(Hidden=hidden))

    def close(self):
        if self.process.poll() is None:
            try:
                if hasattr(self, "desktop"):
                    self.desktop.terminate()
            except Exception:  # the bridge goes down with the office
                pass
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False
