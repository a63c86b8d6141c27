#!/usr/bin/env python3
"""Reads the JUnit file of one CTest run (ctest --output-junit) and prints, on its first line,
"<passed> <failed> <skipped>", then one line for each test that did not pass:
"failed: <name>" or "skipped: <name>: <reason>".

CTest writes every test it did not run as "notrun": the skipped ones (SKIP_RETURN_CODE,
SKIP_REGULAR_EXPRESSION) carry a "SKIP_" message; the others (a missing executable, a failed
fixture) are failures, as CTest's own summary counts them. A disabled test counts as skipped."""

import re
import sys
import xml.etree.ElementTree as ElementTree


def skip_reason(case, message):
    """The test's own words: GoogleTest's line after "Skipped", or unittest's skipped '...'."""
    output = case.findtext("system-out") or ""
    reasons = re.findall(r"^\S+:\d+: Skipped\n(.+)$", output, re.MULTILINE)
    reasons += re.findall(r"\.\.\. skipped '(.*)'$", output, re.MULTILINE)
    return "; ".join(dict.fromkeys(reasons)) or message or "disabled"


def main(path):
    passed, failed, skipped = 0, [], []
    for case in ElementTree.parse(path).getroot().iter("testcase"):
        name = case.get("name")
        status = case.get("status")
        skip = case.find("skipped")
        message = skip.get("message", "") if skip is not None else ""
        if status == "run":
            passed += 1
        elif status == "disabled" or (status == "notrun" and message.startswith("SKIP_")):
            skipped.append(f"skipped: {name}: {skip_reason(case, message)}")
        else:
            failed.append(f"failed: {name}" + (f" ({message})" if message else ""))
    print(passed, len(failed), len(skipped))
    for line in failed + skipped:
        print(line)


if __name__ == "__main__":
    main(sys.argv[1])
