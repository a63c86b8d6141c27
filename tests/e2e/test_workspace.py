"""The workspace folder in the real window: the folder chooser answered from outside, change
events reaching the page, the choice surviving a restart, and a saved folder that cannot be
watched."""

import json
import os
import stat
import subprocess
import textwrap
import unittest

from harness import MAIN_TITLE, PAGES_DIR, ProgramTestCase, choose_folder, close_dialog, wait_dialog

CHOOSER_TITLE = "^Pilih folder kerja Vorn AI$"
IDENTIFIER = "id.tarsel.ai.desktop"
DISCONNECTED = {"available": True, "connected": False, "workspaceName": None}


def connected(name):
    return {"available": True, "connected": True, "workspaceName": name}


def page_with(steps):
    with open(os.path.join(PAGES_DIR, "workspace.html")) as f:
        return f.read().replace("/*STEPS*/[]", json.dumps(steps))


def user_namespaces_work():
    done = subprocess.run(["unshare", "-U", "-r", "true"], capture_output=True, timeout=10)
    return done.returncode == 0


class WorkspaceTest(ProgramTestCase):
    def saved_file(self):
        return os.path.join(self.sandbox.xdg["XDG_CONFIG_HOME"], IDENTIFIER, "workspace.json")

    def make_folder(self, *parts):
        folder = os.path.join(self.sandbox.home, *parts)
        os.makedirs(folder, exist_ok=True)
        return folder

    def chooser(self, program, main):
        wid = wait_dialog(program, exclude=(main,), title_pattern=CHOOSER_TITLE)
        self.assertIsNotNone(wid, f"no folder chooser; stderr:\n{program.stderr()[-2000:]}")
        return wid

    def test_choosing_through_the_chooser_and_cancelling_it(self):
        folder = self.make_folder("Buku Kerja")
        program = self.launch_on(page_with(
            ["status", "select-with-probe", "status", "listen", "select", "status"]))
        main = self.main_window(program)
        self.assertEqual(self.report("0:status"), {"ok": True, "value": DISCONNECTED})

        # The chooser is open and the page's next call is still answered.
        wid = self.chooser(program, main)
        self.assertEqual(self.report("1:probe"), {"ok": True, "value": DISCONNECTED})
        self.assertEqual(choose_folder(program, folder, title_pattern=CHOOSER_TITLE,
                                       exclude=(main,)), wid)
        self.assertEqual(self.report("1:select-with-probe"),
                         {"ok": True, "value": connected("Buku Kerja")})
        self.assertEqual(self.report("2:status"), {"ok": True, "value": connected("Buku Kerja")})
        with open(self.saved_file(), "rb") as f:
            self.assertEqual(f.read(), b'{\n  "path": "' + folder.encode() + b'"\n}')

        # A change in the folder reaches the page.
        self.assertTrue(self.report("3:listen"))
        with open(os.path.join(folder, "Book1.xlsx"), "wb") as f:
            f.write(b"PK")
        event = self.report("event Book1.xlsx Create(Any)")
        self.assertEqual(event["event"], "vorn://local-source-changed")
        self.assertEqual(event["payload"], {"relativePath": "Book1.xlsx", "kind": "Create(Any)"})

        # Cancelled: the page is told so, and the folder stays.
        close_dialog(program, self.chooser(program, main))
        self.assertEqual(self.report("4:select"),
                         {"ok": False, "error": "Pemilihan folder dibatalkan"})
        self.assertEqual(self.report("5:status"), {"ok": True, "value": connected("Buku Kerja")})
        self.assertNotIn("page-error", self.site.report_names())
        self.assertIsNone(program.proc.poll())

    def test_the_choice_survives_a_restart(self):
        folder = self.make_folder("Tersimpan")
        first = self.launch_on(page_with(["select"]))
        main = self.main_window(first)
        choose_folder(first, folder, title_pattern=CHOOSER_TITLE, exclude=(main,))
        self.assertEqual(self.report("0:select"), {"ok": True, "value": connected("Tersimpan")})
        first.stop()

        self.site.reset()
        self.site.add_page("/", page_with(["status", "listen"]))
        second = self.launch()
        self.main_window(second)
        self.assertEqual(self.report("0:status"), {"ok": True, "value": connected("Tersimpan")},
                         "the page's first call already sees the restored folder")
        self.assertTrue(self.report("1:listen"))
        os.makedirs(os.path.join(folder, "sub"))
        with open(os.path.join(folder, "sub", "data.CSV"), "w") as f:
            f.write("1,2\n")
        self.assertEqual(self.report("event sub/data.CSV Create(Any)")["payload"],
                         {"relativePath": "sub/data.CSV", "kind": "Create(Any)"})
        self.assertEqual(second.stderr().count(f"{MAIN_TITLE}: "), 0, second.stderr())

    @unittest.skipUnless(user_namespaces_work(), "needs user namespaces")
    def test_a_saved_folder_that_cannot_be_watched(self):
        # The watch limit is lowered in a user namespace of the program's own: the machine's
        # limit is untouched, and the saved tree has more folders than the limit allows.
        folder = self.make_folder("Terlalu Banyak")
        for i in range(8):
            os.makedirs(os.path.join(folder, f"sub{i}", "inner"))
        os.makedirs(os.path.dirname(self.saved_file()))
        with open(self.saved_file(), "w") as f:
            f.write(json.dumps({"path": folder}))
        wrapper = os.path.join(self.sandbox.root, "limited-watches")
        with open(wrapper, "w") as f:
            f.write(textwrap.dedent(f"""\
                #!/bin/sh
                exec unshare -U -r sh -c \\
                  'echo 4 > /proc/sys/user/max_inotify_watches && exec "$0"' {self.binary}
                """))
        os.chmod(wrapper, stat.S_IRWXU)
        self.site.add_page("/", page_with(["status", "title", "disconnect", "status"]))

        saved_binary = self.binary
        self.binary = wrapper
        try:
            program = self.launch()
        finally:
            self.binary = saved_binary
        self.main_window(program)

        self.assertEqual(self.report("0:status"),
                         {"ok": True, "value": connected("Terlalu Banyak")},
                         "the folder is stored although it is not watched")
        self.assertEqual(self.report("1:title"), {"ok": True, "value": MAIN_TITLE})
        self.assertEqual(self.report("2:disconnect"), {"ok": True, "value": None})
        self.assertEqual(self.report("3:status"), {"ok": True, "value": DISCONNECTED})
        self.assertIsNone(program.proc.poll(), "the program keeps running")
        lines = program.stderr().splitlines()
        self.assertIn(f"{MAIN_TITLE}: No space left on device (os error 28)", lines)
        self.assertFalse(os.path.exists(self.saved_file()))


if __name__ == "__main__":
    unittest.main()
