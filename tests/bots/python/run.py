"""Runs the shipped bots' tests (loopback fakes only) and ends with "bots: N passed, N failed"."""
import pathlib
import sys
import unittest

here = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(here))
suite = unittest.defaultTestLoader.discover(str(here), pattern="test_*.py")
result = unittest.TextTestRunner(verbosity=1).run(suite)
failed = len(result.failures) + len(result.errors) + len(result.unexpectedSuccesses)
print(f"bots: {result.testsRun - failed} passed, {failed} failed")
sys.exit(1 if failed else 0)
