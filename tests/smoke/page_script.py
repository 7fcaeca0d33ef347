"""Hands a script to the running window through the shell's probe: the shell runs the file beside
the probe (its path with ".js" added) at its next tick and removes it."""
import os
import pathlib


def script_path(probe):
    return pathlib.Path(str(probe) + ".js")


def hand_over(probe, script):
    """Puts the script in place whole. The shell reads whatever file it finds there: one written in
    place could be read between its creation and its text, an empty script run and removed, and
    the caller would take it for done."""
    path = script_path(probe)
    part = path.with_name(path.name + ".part")
    part.write_text(script)
    os.replace(part, path)
