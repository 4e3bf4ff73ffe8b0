"""Saving: documents built from arrays, and documents read and saved again, read back as made."""
import numpy
import pytest
from PIL import Image

import qlx
from conftest import DATA, extract, info_json, png_array, run_qlx

RNG = numpy.random.default_rng(7)


def noise(height, width, channels, dtype=numpy.uint8):
    return RNG.integers(0, numpy.iinfo(dtype).max, (height, width, channels), dtype=dtype, endpoint=True)


def gradient(height, width, channels):
    """Smooth pixels, which lossy coding keeps close."""
    y, x = numpy.mgrid[0:height, 0:width]
    planes = [(x * 255 // max(width - 1, 1)), (y * 255 // max(height - 1, 1)), ((x + y) * 127 // (width + height))]
    return numpy.stack(planes[:channels] + [numpy.full((height, width), 200)] * (channels - 3 if channels > 3 else 0),
                       axis=2).astype(numpy.uint8)


def with_opaque_alpha(pixels):
    """How a layer without a mask reads back: its mask all opaque."""
    return numpy.concatenate([pixels, numpy.full(pixels.shape[:2] + (1,), 255, numpy.uint8)], axis=2)


DOCUMENTS = {
    "rgb": lambda: qlx.Document.new(64, 48, "RGB", dpi=(300, 150), layers=[
        qlx.Layer(noise(48, 64, 3), "Ground"),
        qlx.Layer(noise(20, 30, 4), "Łódź – 東京", left=-10, top=35, opacity=128),
        qlx.Layer(noise(5, 7, 4), "hidden", left=60, top=2, opacity=0, visible=False),
    ]),
    "grey": lambda: qlx.Document.new(33, 17, "L", layers=[
        qlx.Layer(noise(17, 33, 1)[:, :, 0], "flat"),
        qlx.Layer(noise(9, 40, 2), "with mask", left=3, top=-4, opacity=77),
    ]),
}


@pytest.mark.parametrize("kind", sorted(DOCUMENTS))
def test_lossless_save_reads_back_exactly(kind, tmp_path):
    made = DOCUMENTS[kind]()
    path = tmp_path / "made.qlx"
    made.save(path)
    run_qlx("check", path)
    read = qlx.open(path)
    assert (read.width, read.height, read.mode, read.depth, read.dpi) == \
        (made.width, made.height, made.mode, made.depth, made.dpi)
    assert read.merged_stored
    assert len(read.layers) == len(made.layers)
    for have, want in zip(read.layers, made.layers):
        assert (have.name, have.left, have.top, have.visible) == (want.name, want.left, want.top, want.visible)
        # The file keeps opacity in 101 steps.
        assert abs(have.opacity - want.opacity) <= 2, f"opacity: have {have.opacity}, want {want.opacity}"
        colour = 3 if made.mode == "RGB" else 1
        pixels = want.pixels if want.pixels.shape[2] > colour else with_opaque_alpha(want.pixels)
        numpy.testing.assert_array_equal(have.pixels, pixels, err_msg=f"layer {want.name!r}")


def test_lossy_save_reads_back_closely(tmp_path):
    made = qlx.Document.new(96, 64, layers=[qlx.Layer(gradient(64, 96, 3), "smooth"),
                                           qlx.Layer(gradient(32, 40, 4), "masked", left=8, top=8)])
    path = tmp_path / "lossy.qlx"
    made.save(path, quality=90)
    run_qlx("check", path)
    read = qlx.open(path)
    for have, want in zip(read.layers, made.layers):
        colour = have.pixels[:, :, :3].astype(int)
        difference = numpy.abs(colour - want.pixels[:, :, :3].astype(int))
        assert difference.mean() < 2 and difference.max() < 24, \
            f"layer {want.name!r}: mean difference {difference.mean():.2f}, most {difference.max()}"
        assert not numpy.array_equal(colour, want.pixels[:, :, :3]), f"layer {want.name!r} was coded lossless"


def test_merged_image_is_composed_as_qlx_composes_it_or_kept_as_given(tmp_path):
    layers = [qlx.Layer(noise(40, 50, 4), "a"), qlx.Layer(noise(30, 20, 4), "b", left=35, top=-5, opacity=150),
              qlx.Layer(noise(10, 10, 4), "c", left=5, top=5, visible=False)]
    composed = tmp_path / "composed.qlx"
    qlx.Document.new(50, 40, layers=layers).save(composed)
    for index, layer in enumerate(layers):
        Image.fromarray(layer.pixels).save(tmp_path / f"{index}.png")
    by_qlx = tmp_path / "by-qlx.qlx"
    run_qlx("create", "-o", by_qlx, "--size", "50x40", f"{tmp_path}/0.png", f"{tmp_path}/1.png:x=35,y=-5,opacity=150",
            f"{tmp_path}/2.png:x=5,y=5,hidden")
    numpy.testing.assert_array_equal(qlx.open(composed).merged, qlx.open(by_qlx).merged)

    given = numpy.full((40, 50, 3), 7, numpy.uint8)
    kept = tmp_path / "kept.qlx"
    qlx.Document.new(50, 40, layers=layers, merged=given).save(kept)
    numpy.testing.assert_array_equal(qlx.open(kept).merged, given)


@pytest.mark.parametrize("mode, channels", [("RGB", 3), ("L", 1)])
def test_sixteen_bit_document_reads_back_exactly(mode, channels, tmp_path):
    merged = noise(21, 34, channels, numpy.uint16)
    merged[0, 0] = 0x0102  # high and low bytes differ: a swap shows
    merged[0, 1] = 0xFFFF
    path = tmp_path / "deep.qlx"
    qlx.Document.new(34, 21, mode, depth=16, merged=merged).save(path)
    run_qlx("check", path)
    read = qlx.open(path)
    assert (read.depth, read.mode, read.layers, read.merged_stored) == (16, mode, [], True)
    assert read.merged.dtype == numpy.uint16
    numpy.testing.assert_array_equal(read.merged, merged)
    if mode == "L":
        extract(path, tmp_path / "extracted")
        with Image.open(tmp_path / "extracted" / "merged.png") as image:
            numpy.testing.assert_array_equal(numpy.asarray(image).astype(numpy.uint16), merged[:, :, 0])


def test_text_settings_survive_open_save_open(tmp_path):
    original = DATA / "layers-rgb-lossless.qlx"
    document = qlx.open(original)
    path = tmp_path / "again.qlx"
    document.save(path)
    again = qlx.open(path)
    assert [layer.text for layer in again.layers] == [layer.text for layer in document.layers]
    assert [layer.get("text") for layer in info_json(path)["layers"]] == \
        [layer.get("text") for layer in info_json(original)["layers"]]


def test_new_text_layer_keeps_its_settings_and_zero_for_the_rest(tmp_path):
    settings = {"text": "Grüße 🙂", "faceName": "Sans", "font": {"height": -12, "weight": 700, "italic": 1},
                "wholeParam": 12.0, "textParam9": -3, "realParam6": 0.25}
    layer = qlx.Layer(noise(10, 30, 4), "Words", text=settings)
    assert layer.text["font"]["underline"] == 0 and layer.text["modeCode"] == 0
    path = tmp_path / "text.qlx"
    qlx.Document.new(30, 10, layers=[layer]).save(path)
    read = qlx.open(path).layers[0]
    assert read.text == layer.text
    assert (read.text["text"], read.text["font"]["weight"], read.text["realParam6"]) == ("Grüße 🙂", 700, 0.25)


def test_example_saved_again_keeps_everything(example, tmp_path):
    document = qlx.open(example)
    path = tmp_path / "example-again.qlx"
    document.save(path)
    assert info_json(path) == info_json(example)
    manifest = extract(path, tmp_path / "extracted")
    for layer, described in zip(document.layers, manifest["layers"]):
        numpy.testing.assert_array_equal(png_array(tmp_path / "extracted" / described["image"]), layer.pixels)
