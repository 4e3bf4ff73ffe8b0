"""Failures: wrong arguments raise TypeError or ValueError and write nothing; whatever the
plug-in or the file refuses raises PlugInError with the driver's message."""
import os
import pathlib
import subprocess
import sys

import numpy
import pytest

import qlx
from conftest import BIN, DATA, info_json

RGBA = numpy.zeros((4, 6, 4), numpy.uint8)


def layer(**changes):
    arguments = {"pixels": RGBA, "name": "x"}
    arguments.update(changes)
    return qlx.Layer(**arguments)


def save(layers=None, quality=100, **document):
    arguments = {"width": 6, "height": 4}
    arguments.update(document)
    return lambda path: qlx.Document.new(layers=[layer()] if layers is None else layers, **arguments).save(
        path, quality=quality)


def changed(attribute, value):
    """A document whose layer is changed after it was made: saving checks again."""
    def run(path):
        document = qlx.Document.new(6, 4, layers=[layer()])
        setattr(document.layers[0], attribute, value)
        document.save(path)
    return run


WRONG = {
    "pixels not an array": (TypeError, "pixels takes a numpy array", lambda path: layer(pixels=[[1, 2], [3, 4]])),
    "float pixels": (TypeError, "have dtype float64", lambda path: layer(pixels=RGBA.astype(float))),
    "pixels of four dimensions": (ValueError, "have shape \(1, 4, 6, 4\)",
        lambda path: layer(pixels=RGBA[numpy.newaxis])),
    "pixels of no rows": (ValueError, "have shape \(0, 6, 4\)", lambda path: layer(pixels=RGBA[:0])),
    "name not a str": (TypeError, "name takes a str", lambda path: layer(name=b"x")),
    "opacity 256": (ValueError, "opacity takes 0..255, have 256", lambda path: layer(opacity=256)),
    "opacity -1": (ValueError, "opacity takes 0..255, have -1", lambda path: layer(opacity=-1)),
    "opacity a float": (TypeError, "opacity takes an int", lambda path: layer(opacity=0.5)),
    "left past 32 bits": (ValueError, "left takes", lambda path: layer(left=2**31)),
    "visible not a bool": (TypeError, "visible takes a bool", lambda path: layer(visible="yes")),
    "text not a dict": (TypeError, "text takes a dict", lambda path: layer(text="Hello")),
    "unknown text setting": (ValueError, "unknown text setting 'txt'", lambda path: layer(text={"txt": "Hello"})),
    "unknown font setting": (ValueError, "unknown text setting 'font.size'",
        lambda path: layer(text={"font": {"size": 3}})),
    "font byte 256": (ValueError, "'italic' takes 0..255", lambda path: layer(text={"font": {"italic": 256}})),
    "text param a str": (TypeError, "'textParam1' takes an int", lambda path: layer(text={"textParam1": "1"})),
    "face name of 32 units": (ValueError, "'faceName' holds more than 31",
        lambda path: layer(text={"faceName": "F" * 32})),
    "mode CMYK": (ValueError, "mode: have 'CMYK'", save(mode="CMYK")),
    "depth 12": (ValueError, "depth: have 12", save(depth=12)),
    "width 0": (ValueError, "width takes 1..", save(width=0)),
    "height a str": (TypeError, "height takes an int", save(height="4")),
    "dpi 0": (ValueError, "dpi takes 1..", save(dpi=0)),
    "dpi of three": (TypeError, "dpi takes an int or a pair", save(dpi=(72, 72, 72))),
    "quality 0": (ValueError, "quality takes 1..100, have 0", save(quality=0)),
    "quality 101": (ValueError, "quality takes 1..100, have 101", save(quality=101)),
    "layer not a Layer": (TypeError, "want qlx.Layer", save(layers=[RGBA])),
    "16-bit pixels in an 8-bit document": (TypeError, "have dtype uint16, want uint8",
        save(layers=[layer(pixels=RGBA.astype(numpy.uint16))])),
    "two channels in RGB": (ValueError, "have 2 channels, want 3 or 4", save(layers=[layer(pixels=RGBA[:, :, :2])])),
    "four channels in grey": (ValueError, "have 4 channels, want 1 or 2", save(mode="L")),
    "16-bit document with layers": (ValueError, "holds no layers",
        save(depth=16, merged=numpy.zeros((4, 6, 3), numpy.uint16))),
    "16-bit document without merged": (ValueError, "needs its merged image", save(depth=16, layers=[])),
    "merged of another size": (ValueError, "have 6x5 pixels", save(merged=numpy.zeros((5, 6, 3), numpy.uint8))),
    "merged with alpha": (ValueError, "merged: have 4 channels, want 3",
        save(merged=numpy.zeros((4, 6, 4), numpy.uint8))),
    "merged of 16 bits in an 8-bit document": (TypeError, "merged: have dtype uint16",
        save(merged=numpy.zeros((4, 6, 3), numpy.uint16))),
    "opacity changed to 300": (ValueError, "have 300", changed("opacity", 300)),
    "pixels changed to a list": (TypeError, "pixels takes a numpy array", changed("pixels", [1])),
}


@pytest.mark.parametrize("case", sorted(WRONG))
def test_wrong_arguments_raise_and_write_nothing(case, tmp_path):
    error, message, run = WRONG[case]
    with pytest.raises(error, match=message):
        run(tmp_path / "out.qlx")
    assert list(tmp_path.iterdir()) == []


def test_refused_save_leaves_the_old_file_as_it_was(tmp_path):
    path = tmp_path / "kept.qlx"
    path.write_bytes(b"old contents")
    with pytest.raises(ValueError):
        qlx.Document.new(6, 4, layers=[layer(opacity=999)]).save(path)
    with pytest.raises(qlx.PlugInError, match="cannot make a file"):
        qlx.Document.new(6, 4, layers=[layer()]).save(tmp_path / "missing" / "x.qlx")
    assert path.read_bytes() == b"old contents"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["kept.qlx"]


HOSTILE = sorted((DATA / "hostile").iterdir())


@pytest.mark.parametrize("path", HOSTILE, ids=[p.name for p in HOSTILE])
def test_hostile_file_raises_plug_in_error_where_qlx_check_fails(path):
    """Each hostile file fails in Python as in qlx check, with the driver's message, or reads as
    qlx reads it: never a crash, never a half-read document."""
    # qlx's document budget is the program's own policy, not the driver's: the bridge is judged
    # against what qlx finds reading the document through, without it.
    unbounded = ["--max-pixels", str(2**62), "--max-layers", str(2**31 - 1)]
    checked = subprocess.run([str(BIN / "qlx"), "check", *unbounded, str(path)], capture_output=True, text=True,
                             timeout=60)
    assert checked.returncode in (0, 1), checked.stderr
    if checked.returncode == 1:
        with pytest.raises(qlx.PlugInError) as raised:
            qlx.open(path)
        message = str(raised.value)
        assert message.startswith(f"{path}: ")
        assert message.split(": ", 1)[1] in checked.stderr, f"have {message!r}, qlx check said {checked.stderr!r}"
    else:
        document = qlx.open(path)
        assert len(document.layers) == len(info_json(path)["layers"])
        assert document.merged.shape[:2] == (document.height, document.width)


def test_merged_image_of_another_size_is_composed_instead():
    document = qlx.open(DATA / "hostile" / "merged-image-is-a-layer-image.qlx")
    assert not document.merged_stored
    assert document.merged.shape == (document.height, document.width, 3)


@pytest.mark.parametrize("make, cause", [
    (lambda folder: folder / "absent.qlx", "cannot open"),
    (lambda folder: folder, "folder"),
    (lambda folder: (folder / "empty.qlx", (folder / "empty.qlx").touch())[0], "empty"),
    (lambda folder: (folder / "text.qlx", (folder / "text.qlx").write_text("not a document"))[0], ""),
])
def test_what_is_no_document_raises_plug_in_error(make, cause, tmp_path):
    with pytest.raises(qlx.PlugInError, match=cause):
        qlx.open(make(tmp_path))


def test_missing_plug_in_raises_plug_in_error(tmp_path):
    """The plug-in is found by the driver's rule; QLX_PLUGIN names another file."""
    program = "\n".join(["import qlx", "try:", f"    qlx.open({str(DATA / 'deep-rgb16.qlx')!r})",
                         "except qlx.PlugInError as e:", "    print(e)"])
    result = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True, timeout=60,
                            env=dict(os.environ, QLX_PLUGIN=str(tmp_path / "none.so")))
    assert result.returncode == 0, result.stderr
    assert "cannot load the plug-in" in result.stdout and "none.so" in result.stdout


def test_import_finds_the_package_never_the_plug_in():
    """Nothing in or beside the package folder is a module named qlx but the package itself."""
    package = pathlib.Path(qlx.__file__).parent
    assert pathlib.Path(qlx.__file__).name == "__init__.py"
    assert pathlib.Path(qlx._qlx.__file__).parent == package
    for folder in (package, package.parent):
        strays = [p.name for p in folder.iterdir() if p.name.split(".")[0] == "qlx" and p != package]
        assert strays == [], f"in {folder}: {strays}"


@pytest.mark.parametrize("pixels, error", [
    (numpy.zeros((6, 4, 4), numpy.uint8).transpose(1, 0, 2), ValueError),  # not C-contiguous
    (numpy.zeros((4, 6), numpy.uint8), ValueError),
    (numpy.zeros((4, 6, 5), numpy.uint8), ValueError),
    (numpy.zeros((4, 6, 4), numpy.int8), TypeError),
    ([0] * 96, TypeError),
])
def test_compiled_half_refuses_arrays_it_cannot_take(pixels, error, tmp_path):
    """Below the package's checks, the extension itself takes only what it can read safely."""
    document = {"width": 6, "height": 4, "mode": "RGB", "depth": 8, "dpi": (72, 72), "merged": None,
                "layers": [{"pixels": pixels, "name": "x", "left": 0, "top": 0, "opacity": 255, "visible": True,
                            "text": None}]}
    with pytest.raises(error):
        qlx._qlx.write(str(tmp_path / "out.qlx"), document, 100)
    assert list(tmp_path.iterdir()) == []
