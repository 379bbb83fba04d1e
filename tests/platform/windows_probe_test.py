#!/usr/bin/env python3
"""Reads lumivo-probe.exe (packaging/windows/build-probe) as Windows would: its header, version
resource, icon group, manifest and imports.

    windows_probe_test.py PROBE.exe VERSION

VERSION is the build's (such as 0.1.9+10): the version strings and the fixed version follow it.
"""
import struct
import sys
import unittest
import xml.etree.ElementTree as ElementTree

import pefile

PROBE = None
VERSION = None

RT_ICON, RT_GROUP_ICON, RT_MANIFEST = 3, 14, 24
STRINGS = {
    "CompanyName": "com.halvern",
    "FileDescription": "lumivo",
    "FileVersion": None,
    "InternalName": "lumivo",
    "OriginalFilename": "lumivo.exe",
    "ProductName": "lumivo",
    "ProductVersion": None,
}
SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # Windows 7
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # Windows 8
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # Windows 8.1
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  # Windows 10 and 11
}


class WindowsProbe(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pe = pefile.PE(PROBE)

    def resource(self, kind, ident):
        """The bytes of resource `ident` of type `kind` (any language), or fails."""
        for entry in self.pe.DIRECTORY_ENTRY_RESOURCE.entries:
            if entry.id != kind:
                continue
            for item in entry.directory.entries:
                if item.id == ident:
                    data = item.directory.entries[0].data.struct
                    return self.pe.get_data(data.OffsetToData, data.Size)
        self.fail(f"no resource {ident} of type {kind}")

    def test_a_64_bit_gui_program(self):
        self.assertEqual(self.pe.FILE_HEADER.Machine, 0x8664)
        self.assertEqual(self.pe.OPTIONAL_HEADER.Subsystem, 2)

    def test_fixed_version(self):
        fixed = self.pe.VS_FIXEDFILEINFO[0]
        # 0.1.9+10 gives 0x00000001 and 0x0009000A.
        a, b, c, d = (int(n) for n in VERSION.replace("+", ".").split("."))
        expected = ((a << 16) | b, (c << 16) | d)
        self.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS), expected)
        self.assertEqual((fixed.ProductVersionMS, fixed.ProductVersionLS), expected)
        self.assertEqual(fixed.FileOS, 0x4)  # 32-bit Windows
        self.assertEqual(fixed.FileType, 0x1)  # application
        self.assertEqual(fixed.FileFlags, 0)

    def test_strings_and_translation(self):
        tables, translations = {}, []
        for info in self.pe.FileInfo[0]:
            for table in getattr(info, "StringTable", []):
                tables[table.LangID.decode()] = {
                    key.decode(): value.decode() for key, value in table.entries.items()}
            for var in getattr(info, "Var", []):
                translations.append(var.entry.get(b"Translation"))
        self.assertEqual(list(tables), ["040904E4"])
        expected = dict(STRINGS, FileVersion=VERSION, ProductVersion=VERSION)
        self.assertEqual(tables["040904E4"], expected)
        self.assertEqual(translations, ["0x0409 0x04e4"])

    def test_icon_group_101_of_six_32_bit_images(self):
        group = self.resource(RT_GROUP_ICON, 101)
        _, kind, count = struct.unpack_from("<HHH", group)
        self.assertEqual((kind, count), (1, 6))
        sizes = []
        for n in range(count):
            width, height, _, _, _, bits, size, ident = struct.unpack_from(
                "<BBBBHHIH", group, 6 + 14 * n)
            side = width or 256
            self.assertEqual((width, bits), (height, 32))
            image = self.resource(RT_ICON, ident)
            self.assertEqual(len(image), size)
            # Each image is a PNG of the size that the group gives it.
            self.assertEqual(image[:8], b"\x89PNG\r\n\x1a\n")
            self.assertEqual(struct.unpack_from(">II", image, 16), (side, side))
            sizes.append(side)
        self.assertEqual(sizes, [256, 128, 64, 48, 32, 16])

    def test_manifest(self):
        root = ElementTree.fromstring(self.resource(RT_MANIFEST, 1))
        level = root.find(".//{urn:schemas-microsoft-com:asm.v3}requestedExecutionLevel")
        self.assertEqual((level.get("level"), level.get("uiAccess")), ("asInvoker", "false"))
        awareness = root.find(
            ".//{http://schemas.microsoft.com/SMI/2016/WindowsSettings}dpiAwareness")
        self.assertEqual(awareness.text, "PerMonitorV2")
        ids = {os.get("Id") for os in root.iter(
            "{urn:schemas-microsoft-com:compatibility.v1}supportedOS")}
        self.assertEqual(ids, SUPPORTED_OS)

    def test_imports_of_the_start_up_steps(self):
        imported = {
            entry.dll.decode().lower(): {i.name.decode() for i in entry.imports if i.name}
            for entry in self.pe.DIRECTORY_ENTRY_IMPORT}
        for dll, name in [("kernel32.dll", "AttachConsole"), ("ole32.dll", "CoInitializeEx"),
                          ("advapi32.dll", "RegGetValueW"),
                          ("dwmapi.dll", "DwmSetWindowAttribute"),
                          ("version.dll", "GetFileVersionInfoW"),
                          ("shell32.dll", "SHGetKnownFolderPath")]:
            self.assertIn(name, imported.get(dll, set()), dll)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: windows_probe_test.py PROBE.exe VERSION")
    VERSION = sys.argv.pop()
    PROBE = sys.argv.pop()
    unittest.main(verbosity=2)
