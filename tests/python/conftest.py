"""What the Python package's tests share: the build's programs, the test data, the example."""
import json
import os
import pathlib
import subprocess

import numpy
import pytest
from PIL import Image

BIN = pathlib.Path(os.environ["QLX_BIN"])
DATA = pathlib.Path(os.environ["QLX_TEST_DATA"])


def run_qlx(*args):
    """Runs the build's qlx; its standard output, or a failure showing what it said."""
    result = subprocess.run([str(BIN / "qlx"), *map(str, args)], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, f"qlx {' '.join(map(str, args))}: have status {result.returncode}, want 0\n" \
                                   f"{result.stderr}"
    return result.stdout


def info_json(path):
    """The one document `qlx info --json` describes, without its file name."""
    described = json.loads(run_qlx("info", "--json", path))
    document = described[0] if isinstance(described, list) else described
    document.pop("file", None)
    return document


def png_array(path):
    """A PNG file of 8 bits per channel as qlx extract wrote it: (height, width, channels)."""
    with Image.open(path) as image:
        array = numpy.asarray(image)
    return array[:, :, numpy.newaxis] if array.ndim == 2 else array


@pytest.fixture(scope="session")
def example(tmp_path_factory):
    """The example document of scripts/run-example, made with the build's own programs."""
    folder = tmp_path_factory.mktemp("example")
    subprocess.run([str(BIN / "qlx-example"), str(folder / "layers")], check=True, capture_output=True, timeout=60)
    path = folder / "example.qlx"
    layers = folder / "layers"
    run_qlx("create", "-o", path, "--dpi", "144", f"{layers}/sky.png:name=Sky", f"{layers}/sun.png:name=Sun,x=112,y=8",
            f"{layers}/hills.png:name=Hügel,y=50,opacity=230", f"{layers}/label.png:name=Label,x=4,y=4,hidden")
    return path


def extract(document, folder):
    """`qlx extract` of `document` into `folder`: its manifest, with the files' paths."""
    run_qlx("extract", document, "-o", folder)
    return json.loads((folder / "manifest.json").read_text())
