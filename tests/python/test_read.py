"""Reading: what qlx.open gives equals what the qlx program reads of the same file."""
import hashlib
import json
from concurrent.futures import ThreadPoolExecutor

import numpy
import pytest

import qlx
from conftest import DATA, extract, info_json, png_array, run_qlx

EXPECTED = json.loads((DATA / "expected.json").read_text())


def plane_digests(array):
    """SHA-256 of each plane's samples, row after row (16-bit samples little-endian)."""
    return [hashlib.sha256(array[:, :, p].astype(array.dtype.newbyteorder("<")).tobytes()).hexdigest()
            for p in range(array.shape[2])]


def test_example_layers_equal_what_qlx_extracts(example, tmp_path):
    document = qlx.open(example)
    manifest = extract(example, tmp_path)
    assert (document.width, document.height, document.depth, document.mode) == (160, 100, 8, "RGB")
    assert document.dpi == (144, 144)
    assert document.merged_stored
    numpy.testing.assert_array_equal(document.merged, png_array(tmp_path / "merged.png"))
    assert [layer.name for layer in document.layers] == ["Sky", "Sun", "Hügel", "Label"]
    assert len(document.layers) == len(manifest["layers"])
    for layer, described in zip(document.layers, manifest["layers"]):
        have = (layer.name, layer.left, layer.top, layer.opacity, layer.visible, layer.text)
        want = (described["name"], described["left"], described["top"], described["opacity"], described["visible"],
                None)
        assert have == want, f"have {have}, want {want}"
        assert layer.pixels.dtype == numpy.uint8
        numpy.testing.assert_array_equal(layer.pixels, png_array(tmp_path / described["image"]),
                                         err_msg=f"layer {layer.name!r}")


@pytest.mark.parametrize("name", sorted(EXPECTED))
def test_foreign_fixtures_read_as_expected(name):
    """Documents laid out by an independent writer: every plane's digest, place and setting."""
    want = EXPECTED[name]
    document = qlx.open(DATA / name)
    info = want["imageInfo"]
    assert (document.width, document.height) == (info["width"], info["height"])
    assert document.depth == info["bitsPerChannel"]
    assert document.mode == ("RGB" if info["channelCount"] == 3 else "L")
    assert document.dpi == tuple(want["resolution"])
    assert document.merged.dtype == (numpy.uint16 if document.depth == 16 else numpy.uint8)
    assert len(document.layers) == info["pageCount"]
    if "planes" in want["merged"]:
        assert document.merged_stored
        assert plane_digests(document.merged) == want["merged"]["planes"]
    for layer, described in zip(document.layers, want.get("layers", [])):
        assert (layer.name, layer.left, layer.top, layer.opacity) == \
            (described["name"], described["left"], described["top"], described["opacity"])
        height, width = layer.pixels.shape[:2]
        assert (layer.left + width, layer.top + height) == (described["right"], described["bottom"])
        if "visible" in described:
            assert layer.visible == bool(described["visible"]), f"layer {layer.name!r}"
        if "planes" in described:
            assert plane_digests(layer.pixels) == described["planes"], f"layer {layer.name!r}"
        assert (layer.text is not None) == ("text" in described)


def test_text_settings_are_those_qlx_info_shows():
    path = DATA / "layers-rgb-lossless.qlx"
    document = qlx.open(path)
    described = info_json(path)["layers"]
    assert [layer.text for layer in document.layers] == [layer.get("text") for layer in described]
    text = document.layers[1].text
    assert (text["text"], text["faceName"], text["font"]["escapement"], text["realParam3"]) == \
        ("Hello, wörld", "Courier New", 900, -3.5)


def test_merged_image_not_stored_is_composed_as_qlx_composes_it(tmp_path):
    path = DATA / "layers-grey-lossy-no-merged.qlx"
    document = qlx.open(path)
    assert not document.merged_stored
    assert document.merged.shape == (40, 50, 1)
    # qlx create composes the merged image of the same layers.
    layers = extract(path, tmp_path / "layers")["layers"]
    made = tmp_path / "made.qlx"
    run_qlx("create", "-o", made, "--size", "50x40",
            *(f"{tmp_path / 'layers' / layer['image']}:x={layer['left']},y={layer['top']},opacity={layer['opacity']}"
              for layer in layers))
    numpy.testing.assert_array_equal(document.merged, qlx.open(made).merged)


def test_sixteen_bit_document_is_its_merged_image_only():
    document = qlx.open(DATA / "deep-rgb16.qlx")
    assert document.layers == []
    assert document.merged.dtype == numpy.uint16 and document.merged.shape == (30, 20, 3)
    # The first samples of the three planes, as the fixture's writer put them.
    assert document.merged[0, 0].tolist() == [0, 31153, 62306]


def test_threads_reading_at_once_each_get_the_whole_document(example):
    """Threads may open documents at once: the interpreter's lock is released while the plug-in
    reads, and the threads take turns at the plug-in, which is called from one thread at a time."""
    want = qlx.open(example)
    with ThreadPoolExecutor(4) as pool:
        documents = list(pool.map(lambda _: qlx.open(example), range(8)))
    for document in documents:
        numpy.testing.assert_array_equal(document.merged, want.merged)
        for have, layer in zip(document.layers, want.layers):
            numpy.testing.assert_array_equal(have.pixels, layer.pixels)
