"""Hands a script to the running window through the shell's probe: the shell runs the file beside
the probe (its path with ".js" added) at its next tick and removes it."""
import json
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


def painted_script(mark):
    """A script that leaves `mark` in a hidden element with the test id "page-painted" once the page
    has drawn the frame after the one it runs in: what the document held then is painted."""
    return ("requestAnimationFrame(() => requestAnimationFrame(() => {"
            " let e = document.getElementById('page-painted');"
            " if (!e) { e = document.createElement('i'); e.id = 'page-painted'; e.hidden = true;"
            " e.setAttribute('data-testid', 'page-painted'); document.body.appendChild(e); }"
            " e.textContent = %s; }));" % json.dumps(str(mark)))
