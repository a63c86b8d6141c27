"""The page bridge in the real window: which origins and frames may call what, and what a
refused or routed call leaves behind (nothing)."""

import json
import os
import unittest

from harness import MAIN_TITLE, PAGES_DIR, ProgramTestCase, xdotool


# desktop_status of a fresh configuration, where no folder was ever chosen.
NO_WORKSPACE = {"ok": True, "value": {"available": True, "connected": False,
                                      "workspaceName": None}}


def not_allowed(key):
    return f"command {key} not allowed"


def page(name):
    with open(os.path.join(PAGES_DIR, name)) as f:
        return f.read()


class BridgeTest(ProgramTestCase):
    def assert_refused_direct(self, result, key, where):
        """A direct scheme call refused before any command ran: either the engine withheld the
        answer from the page, or the answer is the not-allowed rejection."""
        if not result["threw"]:
            self.assertEqual((result["status"], result["text"]),
                             (400, json.dumps(not_allowed(key))), f"{key} from {where}")

    def test_grants_by_origin_frame_and_command(self):
        self.site.add_page("/deep/path/other.html", page("other.html"))
        program = self.launch_on(page("bridge.html"))
        wid = self.main_window(program)

        interface = self.report("interface")
        self.assertTrue(interface["hasVorn"])
        self.assertTrue({"core", "event", "app", "window", "webview", "opener", "updater"}
                        <= set(interface["groups"]), interface)

        granted = self.report("granted")
        self.assertEqual(granted["status"], NO_WORKSPACE)
        self.assertEqual(granted["statusExtraArgs"], NO_WORKSPACE, "other arguments are ignored")
        self.assertEqual(granted["title"], {"ok": True, "value": MAIN_TITLE})
        self.assertEqual(granted["titleByKey"], {"ok": True, "value": MAIN_TITLE})
        self.assertFalse(granted["argError"]["ok"])
        self.assertTrue(granted["argError"]["error"].startswith(
            "invalid args `expectedModifiedMs` for command `write_local_spreadsheet`: "),
            granted["argError"])

        for key, result in self.report("refused"):
            self.assertEqual(result, {"ok": False, "error": not_allowed(key)})

        for result in self.report("opener"):  # granted, then refused by the opener itself
            self.assertFalse(result["ok"])
            self.assertTrue(result["error"])
            self.assertNotEqual(result["error"], not_allowed("opener:open_url"))

        frame = self.report("frame")
        self.assertFalse(frame["hasVorn"], "the interface is for the top frame only")
        self.assert_refused_direct(frame["status"], "desktop_status", "a cross-origin frame")
        self.assert_refused_direct(frame["emit"], "event:emit", "a cross-origin frame")
        self.assertEqual(self.report("probe"), [{"from": "top"}],
                         "only the top page's own emit arrives; the frame's calls had no effect")

        for origin in ("http://127.0.0.1:3000", "http://localhost:3001"):
            visit = self.report(f"visit {origin}/other.html")
            if visit["hasVorn"]:
                for key, result in (("desktop_status", visit["status"]),
                                    ("window:title", visit["title"])):
                    self.assertEqual(result, {"ok": False, "error": not_allowed(key)}, origin)
            self.assert_refused_direct(visit["direct"], "desktop_status", origin)

        deep = self.report("visit http://localhost:3000/deep/path/other.html")
        self.assertTrue(deep["href"].endswith("?q=1#fragment"), deep)
        self.assertTrue(deep["hasVorn"])
        self.assertEqual(deep["status"], NO_WORKSPACE)
        self.assertEqual(deep["title"], {"ok": True, "value": MAIN_TITLE})

        self.assertNotIn("page-error", self.site.report_names())
        self.assertEqual(self.sandbox.opened(), [])
        self.assertIsNone(program.proc.poll())
        self.assertEqual(program.wait_window(timeout=5), wid, "the title was not changed")

    def test_links_to_new_windows_open_nothing(self):
        program = self.launch_on(page("links.html"))
        wid = self.main_window(program)
        self.report("links-ready")

        # The two links each fill half of the window: https above, http below.
        for link, y in (("https", 200), ("http", 650)):
            xdotool(self.xvfb.display, "mousemove", "--window", str(wid), "400", str(y))
            xdotool(self.xvfb.display, "click", "1")
            self.assertEqual(self.report(f"click {link}"), {"defaultPrevented": True})
            self.report(f"still here after {link}")

        self.assertNotIn("left", self.site.report_names())
        self.assertIsNone(self.site.wait_request("/opened-by-link.html", timeout=1))
        self.assertEqual(self.sandbox.opened(), [])
        self.assertEqual(program.windows(), [wid])


if __name__ == "__main__":
    unittest.main()
