"""Spreadsheet files in the real window: listing, reading and writing through window.__VORN__,
the confirmation answered Yes and No from outside, and 25 MiB read and written exactly."""

import hashlib
import json
import os
import sys
import unittest

from harness import PAGES_DIR, ProgramTestCase, answer_yes_no, wait_dialog

IDENTIFIER = "id.tarsel.ai.desktop"
BOX_TITLE = "^Simpan perubahan Vorn AI$"
BIG = 26214400
CONFLICT = ("Berkas berubah setelah dibaca. Muat ulang sebelum menyimpan agar perubahan terbaru "
            "tidak tertimpa.")


def page_with(steps):
    with open(os.path.join(PAGES_DIR, "files.html")) as f:
        return f.read().replace("/*STEPS*/[]", json.dumps(steps))


def generated(count, seed):
    """The page's generator: a 32-bit LCG's high byte."""
    out = bytearray(count)
    s = seed
    for i in range(count):
        s = (s * 1664525 + 1013904223) & 0xFFFFFFFF
        out[i] = s >> 24
    return bytes(out)


class FilesTest(ProgramTestCase):
    def setUp(self):
        super().setUp()
        self.folder = os.path.join(self.sandbox.home, "Kerja")
        os.makedirs(os.path.join(self.folder, "sub"))
        # The saved workspace, restored at start.
        config = os.path.join(self.sandbox.xdg["XDG_CONFIG_HOME"], IDENTIFIER)
        os.makedirs(config)
        with open(os.path.join(config, "workspace.json"), "w") as f:
            f.write('{\n  "path": ' + json.dumps(self.folder) + "\n}")

    def write_file(self, relative, content, seconds=None):
        path = os.path.join(self.folder, relative)
        with open(path, "wb") as f:
            f.write(content)
        if seconds is not None:
            os.utime(path, (seconds, seconds))
        return path

    def read_file(self, relative):
        with open(os.path.join(self.folder, relative), "rb") as f:
            return f.read()

    def start(self, steps):
        program = self.launch_on(page_with(["status", *steps]))
        self.assertEqual(self.report("0:status"), {"ok": True, "value": {
            "available": True, "connected": True, "workspaceName": "Kerja"}})
        return program

    def test_list_read_and_write_answered_yes_and_no(self):
        self.write_file("sub/small.csv", b"a,b\n1,2\n", seconds=1_700_000_000)
        self.write_file("older.xlsx", b"PK", seconds=1_600_000_000)
        self.write_file("notes.txt", b"not listed")
        program = self.start(["list", "read-small", "write-small", "write-small", "list"])

        self.assertEqual(self.report("1:list"), {"ok": True, "value": [
            {"id": "local:sub/small.csv", "name": "small.csv", "relativePath": "sub/small.csv",
             "size": 8, "modifiedMs": 1_700_000_000_000},
            {"id": "local:older.xlsx", "name": "older.xlsx", "relativePath": "older.xlsx",
             "size": 2, "modifiedMs": 1_600_000_000_000}]})
        self.assertEqual(self.report("2:read-small"), {"ok": True, "value": {
            "relativePath": "sub\\small.csv", "modifiedMs": 1_700_000_000_000,
            "data": list(b"a,b\n1,2\n")}})

        # No: the page is told so, and nothing changed.
        self.assertIsNotNone(answer_yes_no(program, False, BOX_TITLE),
                             f"no confirmation box; stderr:\n{program.stderr()[-2000:]}")
        self.assertEqual(self.report("3:write-small"),
                         {"ok": False, "error": "Penyimpanan dibatalkan oleh pengguna"})
        self.assertEqual(self.read_file("sub/small.csv"), b"a,b\n1,2\n")
        self.assertFalse(os.path.exists(os.path.join(self.folder, ".vorn-backups")))

        # Yes: backed up, then replaced.
        self.assertIsNotNone(answer_yes_no(program, True, BOX_TITLE))
        written = self.report("4:write-small")
        self.assertTrue(written["ok"], written)
        modified = os.stat(os.path.join(self.folder, "sub/small.csv")).st_mtime_ns // 1_000_000
        self.assertEqual(written["value"], {"id": "local:sub\\small.csv", "name": "small.csv",
                                            "relativePath": "sub\\small.csv", "size": 5,
                                            "modifiedMs": modified})
        self.assertEqual(self.read_file("sub/small.csv"), b"hello")
        backups = os.listdir(os.path.join(self.folder, ".vorn-backups"))
        self.assertEqual(len(backups), 1)
        self.assertTrue(backups[0].endswith("-small.csv"), backups)
        self.assertEqual(self.read_file(".vorn-backups/" + backups[0]), b"a,b\n1,2\n")

        listed = self.report("5:list")["value"]
        self.assertEqual([entry["relativePath"] for entry in listed],
                         ["sub/small.csv", ".vorn-backups/" + backups[0], "older.xlsx"]
                         if listed[0]["modifiedMs"] > listed[1]["modifiedMs"] else
                         [".vorn-backups/" + backups[0], "sub/small.csv", "older.xlsx"])
        self.assertEqual(self.report("done"), True)

    def test_a_file_changed_while_the_box_is_open_is_never_overwritten(self):
        self.write_file("sub/small.csv", b"a,b\n1,2\n", seconds=1_700_000_000)
        program = self.start(["read-small", "write-small", "read-small", "write-small-twice"])
        self.assertTrue(self.report("1:read-small")["ok"])

        # Another program saves the file while the user reads the box, then the user says Yes.
        box = wait_dialog(program, title_pattern=BOX_TITLE)
        self.assertIsNotNone(box, f"no confirmation box; stderr:\n{program.stderr()[-2000:]}")
        self.write_file("sub/small.csv", b"saved elsewhere", seconds=1_700_000_001)
        self.assertIsNotNone(answer_yes_no(program, True, BOX_TITLE))
        self.assertEqual(self.report("2:write-small"), {"ok": False, "error": CONFLICT})
        self.assertEqual(self.read_file("sub/small.csv"), b"saved elsewhere")
        self.assertFalse(os.path.exists(os.path.join(self.folder, ".vorn-backups")))

        # Two writes of the version read next, each confirmed: exactly one lands.
        self.assertTrue(self.report("3:read-small")["ok"])
        outer = wait_dialog(program, title_pattern=BOX_TITLE)
        self.assertIsNotNone(outer)
        inner = wait_dialog(program, exclude=(outer,), title_pattern=BOX_TITLE)
        self.assertIsNotNone(inner, "the second write's box did not open beside the first")
        self.assertIsNotNone(answer_yes_no(program, True, BOX_TITLE, exclude=(outer,)))
        self.assertIsNotNone(answer_yes_no(program, True, BOX_TITLE))
        both = self.report("4:write-small-twice")
        landed = [name for name in ("first", "second") if both[name]["ok"]]
        self.assertEqual(len(landed), 1, both)
        other = "second" if landed == ["first"] else "first"
        self.assertEqual(both[other], {"ok": False, "error": CONFLICT}, both)
        self.assertEqual(self.read_file("sub/small.csv"), landed[0].encode())
        backups = os.listdir(os.path.join(self.folder, ".vorn-backups"))
        self.assertEqual(len(backups), 1, backups)
        self.assertEqual(self.read_file(".vorn-backups/" + backups[0]), b"saved elsewhere")
        self.assertEqual(self.report("done"), True)

    def test_25_mib_read_and_written_exactly(self):
        content = os.urandom(BIG)
        self.write_file("big.xlsx", content, seconds=1_700_000_000.25)
        program = self.start(["read-big", "write-refused", "write-big"])

        read = self.report("1:read-big", timeout=120)
        self.assertTrue(read["ok"], read)
        self.assertEqual(read["value"]["keys"], ["relativePath", "modifiedMs", "data"])
        self.assertEqual(read["value"]["relativePath"], "big.xlsx")
        self.assertEqual(read["value"]["modifiedMs"], 1_700_000_000_250)
        self.assertEqual(read["value"]["length"], BIG)
        self.assertTrue(read["value"]["plain"])
        self.assertEqual(read["value"]["sha256"], hashlib.sha256(content).hexdigest())

        refused = self.report("2:write-refused", timeout=120)
        for name, reason in (("256", "element 5000 is 256"), ("fraction", "element 5000 is 1.5"),
                             ("text", "element 5000 is a string"),
                             ("hole", "element 5000 is null")):
            self.assertFalse(refused[name]["ok"], name)
            self.assertTrue(refused[name]["error"].startswith(
                "invalid args `data` for command `write_local_spreadsheet`: "), refused[name])
            self.assertIn(reason, refused[name]["error"])
        self.assertEqual(refused["pathAsBytes"], {"ok": False, "error":
                         "invalid args `relativePath` for command `write_local_spreadsheet`: "
                         "expected a string, found an array"})
        self.assertEqual(refused["timeAsBytes"], {"ok": False, "error":
                         "invalid args `expectedModifiedMs` for command `write_local_spreadsheet`: "
                         "expected an integer from 0 to 18446744073709551615, found an array"})
        self.assertEqual(refused["tooLarge"],
                         {"ok": False, "error": "Ukuran hasil melebihi batas 25 MB"})
        self.assertEqual(self.read_file("big.xlsx"), content)

        self.assertIsNotNone(answer_yes_no(program, True, BOX_TITLE, timeout=120),
                             f"no confirmation box; stderr:\n{program.stderr()[-2000:]}")
        written = self.report("3:write-big", timeout=120)
        self.assertTrue(written["ok"], written)
        self.assertEqual(written["value"]["size"], BIG)
        on_disk = self.read_file("big.xlsx")
        self.assertEqual(hashlib.sha256(on_disk).hexdigest(), written["sha256"])
        self.assertEqual(on_disk[:4096], generated(4096, 7))
        backups = os.listdir(os.path.join(self.folder, ".vorn-backups"))
        self.assertEqual(len(backups), 1)
        self.assertEqual(self.read_file(".vorn-backups/" + backups[0]), content)
        print(f"25 MiB through the window: read {read['value']['ms']:.0f} ms, "
              f"write {written['ms']:.0f} ms (box answered from outside)", file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
