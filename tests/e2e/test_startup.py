"""Start-up: the main window, its page and user agent, a second start, a failed start, closing."""

import unittest

from harness import (DEV_PORT, MAIN_TITLE, SCREEN_HEIGHT, SCREEN_WIDTH, ProgramTestCase,
                     request_window_close, window_geometry, window_property)

USER_AGENT = "Vorn-AI-Desktop/0.1.9"
WIDTH, HEIGHT = 1380, 860


class StartupTest(ProgramTestCase):
    def test_main_window_loads_the_development_page(self):
        program = self.launch()
        wid = self.main_window(program)

        x, y, width, height = window_geometry(self.xvfb.display, wid)
        self.assertEqual((width, height), (WIDTH, HEIGHT))
        self.assertEqual((x, y), ((SCREEN_WIDTH - WIDTH) // 2, (SCREEN_HEIGHT - HEIGHT) // 2))
        self.assertIn("minimum size: 900 by 640",
                      window_property(self.xvfb.display, wid, "WM_NORMAL_HINTS"))
        self.assertEqual(program.windows(), [wid], "the main window is the only window")

        loaded = self.report("loaded")
        self.assertEqual(loaded["href"], f"http://localhost:{DEV_PORT}/")
        self.assertEqual(loaded["userAgent"], USER_AGENT)
        request = self.site.wait_request("/", port=DEV_PORT)
        self.assertEqual(request["headers"].get("User-Agent"), USER_AGENT)
        self.assertEqual(program.wait_window(), wid, "the page does not retitle the window")

    def test_second_start_is_an_independent_process(self):
        first = self.launch()
        first_window = self.main_window(first)
        second = self.launch()
        second_window = self.main_window(second)

        self.assertNotEqual(first.pid, second.pid)
        self.assertNotEqual(first_window, second_window)
        self.assertIsNone(second.proc.poll(), "the second start keeps running")

        first.stop()
        self.assertIsNone(second.proc.poll())
        self.assertEqual(second.wait_window(timeout=5), second_window)

    def test_start_without_a_display_fails_with_101(self):
        env = self.env(with_display=False)
        self.assertNotIn("DISPLAY", env)
        self.assertNotIn("WAYLAND_DISPLAY", env)
        program = self.launch(env)

        self.assertEqual(program.wait_exit(timeout=60), 101, program.stderr())
        lines = program.stderr().splitlines()
        self.assertTrue(any(line.startswith(f"{MAIN_TITLE} gagal dijalankan: ") for line in lines),
                        lines)

    def test_closing_the_window_ends_the_process_with_0(self):
        program = self.launch()
        wid = self.main_window(program)
        self.report("loaded")

        request_window_close(self.xvfb.display, wid)
        self.assertEqual(program.wait_exit(timeout=30), 0, program.stderr())


if __name__ == "__main__":
    unittest.main()
