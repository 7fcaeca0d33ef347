"""Counts the C++ tests of a ctest run with one test per GoogleTest suite.

    python3 scripts/count-gtest.py <results dir> <suites run>  < names of the suites ctest failed

Each suite left <results dir>/<suite>.json ("/" in a name becomes "_"). Prints "passed failed".
A failed suite counts at least one failure even when its file shows none (a sanitizer's report at
exit, a crash before the file was written); a suite that left no file counts as one failure.
"""
import json
import pathlib
import sys


def tests_of(path):
    """(tests run, tests failed) in one GoogleTest JSON file; a skipped test counts as run."""
    doc = json.loads(path.read_text())
    run = failed = 0
    for suite in doc.get("testsuites", []):
        for case in suite.get("testsuite", []):
            if case.get("status") == "NOTRUN":
                continue
            run += 1
            if case.get("failures"):
                failed += 1
    return run, failed


def main():
    results, expected = pathlib.Path(sys.argv[1]), int(sys.argv[2])
    failed_suites = {line.strip().replace("/", "_") for line in sys.stdin if line.strip()}
    passed = failed = 0
    seen = set()
    for path in sorted(results.glob("*.json")):
        seen.add(path.stem)
        try:
            run, bad = tests_of(path)
        except (OSError, ValueError) as e:
            print(f"{path.name}: unreadable results ({e})", file=sys.stderr)
            run, bad = 1, 1
        if path.stem in failed_suites:
            bad = max(bad, 1)
        passed += max(run - bad, 0)
        failed += bad
    missing = failed_suites - seen
    failed += len(missing)
    unaccounted = expected - len(seen | failed_suites)
    if unaccounted > 0:
        print(f"{unaccounted} suite(s) passed without leaving results", file=sys.stderr)
        failed += unaccounted
    print(passed, failed)


if __name__ == "__main__":
    main()
