"""Drags from another window onto the main window: a URI list (files, links) is the shell's, and
the page stays as it was, with its state and its requests in flight; other drags reach the page
as WebKit gives them."""

import contextlib
import os
import time
import unittest

from harness import DEV_PORT, ProgramTestCase, spawn, stop_process, wait_until, window_geometry, \
    xdotool

LINK_PATH = "/elsewhere.html"
LINK = f"http://localhost:{DEV_PORT}{LINK_PATH}"
CONTROL_TEXT = "dropped text"
IN_PAGE_LINK_TYPES = "text/html,text/plain,text/uri-list"  # what WebKit offers for a link

# Left half: plain content, with a link at its top; right half: a text field, where the control
# drops go. The page keeps a request to /held open, and notes the distinct type lists of the drag
# events that reach it.
PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>e2e drag</title><script src="/harness.js"></script>
<style>
  html, body { margin: 0; height: 100%; }
  #plain { position: fixed; left: 0; top: 0; width: 50%; height: 100%; }
  #link { display: block; height: 20%; font-size: 40px; }
  #field { position: fixed; left: 50%; top: 0; width: 50%; height: 100%; box-sizing: border-box; }
</style></head>
<body><div id="plain"><a id="link" href="LINK_HREF">a link</a>drop area</div>
<textarea id="field"></textarea>
<script>
  const loadId = String(Math.random());
  const dragTypes = [];
  for (const type of ["dragenter", "dragover", "drop"]) {
    window.addEventListener(type, (e) => {
      const types = [...e.dataTransfer.types].sort().join(",");
      if (!dragTypes.includes(types)) dragTypes.push(types);
    }, true);
  }
  const field = document.getElementById("field");
  field.addEventListener("input", () => e2e.report("field", field.value));
  window.addEventListener("pagehide", () =>
    navigator.sendBeacon("/report", JSON.stringify({ name: "left", value: location.href })));
  window.addEventListener("load", async () => {
    const held = fetch("/held").then((r) => r.text(), (e) => "failed: " + e);
    await e2e.report("ready", { loadId });
    const answer = await held;
    const status = await e2e.call("desktop_status");
    await e2e.report("after", { loadId, answer, bridge: status.ok, field: field.value, dragTypes });
  });
</script></body></html>""".replace("LINK_HREF", LINK)


def drag(display, start, target):
    """Presses the first button at `start`, moves onto `target` in steps, lingers there so that
    the target can answer, and lets go."""
    (x0, y0), (x1, y1) = start, target
    xdotool(display, "mousemove", "--sync", str(x0), str(y0))
    xdotool(display, "mousedown", "1")
    for step in range(1, 11):
        xdotool(display, "mousemove", str(x0 + (x1 - x0) * step // 10),
                str(y0 + (y1 - y0) * step // 10))
        time.sleep(0.05)
    for wiggle in range(6):
        xdotool(display, "mousemove", str(x1 + wiggle % 2), str(y1))
        time.sleep(0.1)
    xdotool(display, "mouseup", "1")


class DragSource:
    """The test's drag source (tests/e2e/drag_source.c) in a window of its own."""

    def __init__(self, test, actions, offers):
        binary = os.environ.get("VORN_DRAG_SOURCE")
        if not binary or not os.access(binary, os.X_OK):
            raise RuntimeError("VORN_DRAG_SOURCE must name the built drag source")
        self.display = test.xvfb.display
        title = f"drag source {time.monotonic_ns()}"
        self.log = os.path.join(test.sandbox.root, title.replace(" ", "-") + ".log")
        with open(self.log, "wb") as out:
            self.proc = spawn([binary, title, actions, *(f"{t}={d}" for t, d in offers)],
                              env=test.env(), stdout=out)
        found = wait_until(lambda: xdotool(self.display, "search", "--onlyvisible", "--name",
                                           f"^{title}$", timeout=5), 20, interval=0.2)
        if not found:
            self.stop()
            raise RuntimeError("the drag source shows no window")
        x, y, width, height = window_geometry(self.display, found[0])
        self.start = (x + width // 2, y + height // 2)

    def ends(self):
        """How each drag so far ended at the source: "taken", or "failed <GtkDragResult>"."""
        with open(self.log) as f:
            return [line.split(None, 1)[1].strip() for line in f if line.startswith("finished")]

    def drag_to(self, target):
        """Drags from the source onto `target`; gives how the drag ended."""
        done = len(self.ends())
        drag(self.display, self.start, target)
        ends = wait_until(lambda: self.ends()[done:], 20)
        if not ends:
            raise AssertionError("the drag never ended at the source")
        return ends[0]

    def stop(self):
        stop_process(self.proc)


class DragTest(ProgramTestCase):
    def field_shows(self, value, timeout=10):
        """Whether the page reports `value` in its field within `timeout` seconds."""
        def shown():
            with self.site.lock:
                return any(r["name"] == "field" and r["value"] == value for r in self.site.reports)
        return wait_until(shown, timeout)

    def drop_onto_the_page(self, stack, actions, offers):
        """Drops `offers` twice onto the page's plain half, then the two control drops into its
        field, and checks that the page is still the same load, untouched."""
        self.site.reset()
        self.site.add_page(LINK_PATH, "<!doctype html><p>elsewhere</p>")
        self.site.add_page("/held", "kept", "text/plain")
        self.site.hold("/held")
        program = self.launch_on(PAGE)
        stack.callback(program.stop)
        ready = self.report("ready")
        left, top, width, height = window_geometry(self.xvfb.display, self.main_window(program))
        link = (left + width // 8, top + height // 10)
        plain = (left + width // 4, top + height // 2)
        field = (left + width * 3 // 4, top + height // 2)

        # The first drag after a load may end before the web view takes part.
        source = DragSource(self, actions, offers)
        stack.callback(source.stop)
        ends = [source.drag_to(plain) for _ in range(2)]
        source.stop()
        # Plain text from elsewhere, and the page's own link, still drop into the page's field;
        # once they have, the URI drops before them have had their effect, if any.
        control = DragSource(self, "copy", [("text/plain", CONTROL_TEXT)])
        stack.callback(control.stop)
        for _ in range(2):
            if control.drag_to(field) == "taken" and self.field_shows(CONTROL_TEXT):
                break
        control.stop()
        self.assertTrue(self.field_shows(CONTROL_TEXT), self.site.report_names())
        drag(self.xvfb.display, link, field)
        self.assertTrue(self.field_shows(CONTROL_TEXT + LINK), self.site.report_names())

        self.site.release("/held")
        self.assertEqual(self.report("after"), {
            "loadId": ready["loadId"], "answer": "kept", "bridge": True,
            "field": CONTROL_TEXT + LINK, "dragTypes": ["text/plain", IN_PAGE_LINK_TYPES]})
        self.assertNotIn("taken", ends, "the source is told that the drop was refused")
        self.assertNotIn("left", self.site.report_names())
        pages = [r["path"] for r in self.site.requests
                 if r["method"] == "GET" and r["path"] in ("/", LINK_PATH)]
        self.assertEqual(pages, ["/"])

    def test_a_dropped_uri_list_leaves_the_page_as_it_was(self):
        path = os.path.join(self.sandbox.home, "Book1.csv")
        with open(path, "w") as f:
            f.write("a,b\n1,2\n")
        file_uri = "file://" + path
        cases = (
            ("a file as a URI list", "copy,link", [("text/uri-list", file_uri + "\r\n")]),
            ("a file as file managers offer it", "copy,move,link",
             [("text/uri-list", file_uri + "\r\n"), ("text/plain", path)]),
            ("a link as a URI list", "copy,link", [("text/uri-list", LINK + "\r\n")]),
            ("a link as file managers offer it", "copy,move,link",
             [("text/uri-list", LINK + "\r\n"), ("text/plain", LINK)]),
        )
        for name, actions, offers in cases:
            with self.subTest(name), contextlib.ExitStack() as stack:
                self.drop_onto_the_page(stack, actions, offers)


if __name__ == "__main__":
    unittest.main()
