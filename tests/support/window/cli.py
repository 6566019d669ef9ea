"""kelvo-cli for the window tests, which compare the window's results with the
command line's: the kelvo-cli built beside the kelvo binary under test."""

import os
import subprocess


def kelvo_cli(binary, *args):
    """Runs the kelvo-cli beside `binary` to its end; a failure raises with
    its output (subprocess.CalledProcessError)."""
    tool = os.path.join(os.path.dirname(os.path.abspath(binary)), "kelvo-cli")
    return subprocess.run([tool, *args], capture_output=True, text=True, check=True)
