"""QLX documents in Python, read and written through the QLX plug-in.

    import qlx
    doc = qlx.open("example.qlx")
    sun = doc.layers[1]               # bottom layer first
    sun.pixels.shape                  # (height, width, channels), alpha last with a mask
    doc.save("copy.qlx")              # lossless; quality=90 codes the layers lossy

A document is `width` x `height` pixels, `mode` "RGB" or "L" (grey), `depth` 8 or 16 bits per
channel, `dpi` (x, y); `layers` bottom first (a 16-bit document holds none, only its merged
image); `merged` the merged image, `merged_stored` whether the file kept it (else it was composed
of the layers). Pixels are numpy arrays of shape (height, width, channels), uint8 at 8 bits per
channel and uint16 at 16. Failures of the plug-in or the file raise PlugInError with the
driver's message; wrong arguments raise TypeError or ValueError before anything is written.
"""

import numbers
import os

import numpy

from . import _qlx

__all__ = ["Document", "Layer", "PlugInError", "open"]

PlugInError = _qlx.PlugInError

_COLOUR_CHANNELS = {"RGB": 3, "L": 1}
_DTYPES = {8: numpy.uint8, 16: numpy.uint16}
_INT32 = (-(2**31), 2**31 - 1)
# The file keeps the resolution in pixels per metre, in 32 bits.
_MAX_DPI = 500000


def _whole(value, what, low, high):
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{what} takes an int, have {type(value).__name__}")
    if not low <= value <= high:
        raise ValueError(f"{what} takes {low}..{high}, have {value}")
    return int(value)


def _pixels(value, what):
    """`value` as a C-contiguous array of shape (height, width, channels); 2-D is one channel."""
    if not isinstance(value, numpy.ndarray):
        raise TypeError(f"{what} takes a numpy array, have {type(value).__name__}")
    if value.dtype not in (numpy.uint8, numpy.uint16):
        raise TypeError(f"{what}: have dtype {value.dtype}, want uint8 or uint16")
    if value.ndim == 2:
        value = value[:, :, numpy.newaxis]
    if value.ndim != 3 or value.shape[0] == 0 or value.shape[1] == 0:
        raise ValueError(f"{what}: have shape {value.shape}, want (height, width, channels)")
    return numpy.ascontiguousarray(value)


class Layer:
    """One layer: its pixels (alpha last when it has a mask; a layer saved without one reads back
    with an opaque mask), place, opacity 0..255 (the file keeps 101 steps: it reads back within 2),
    visibility, name and, for a text layer, its text settings (a dict as `qlx info --json` shows
    them; the settings left out are 0)."""

    def __init__(self, pixels, name="", left=0, top=0, opacity=255, visible=True, text=None):
        self.pixels = _pixels(pixels, "pixels")
        if not isinstance(name, str):
            raise TypeError(f"name takes a str, have {type(name).__name__}")
        self.name = name
        self.left = _whole(left, "left", *_INT32)
        self.top = _whole(top, "top", *_INT32)
        self.opacity = _whole(opacity, "opacity", 0, 255)
        if not isinstance(visible, (bool, numpy.bool_)):
            raise TypeError(f"visible takes a bool, have {type(visible).__name__}")
        self.visible = bool(visible)
        self.text = None if text is None else _qlx.text_settings(text)

    def __repr__(self):
        height, width, channels = self.pixels.shape
        kind = " text" if self.text is not None else ""
        return (f"<qlx.Layer{kind} {self.name!r} {width}x{height}x{channels} at ({self.left}, {self.top}), "
                f"opacity {self.opacity}{'' if self.visible else ', hidden'}>")


def _dpi(value):
    pair = (value, value) if isinstance(value, numbers.Integral) else value
    if not isinstance(pair, (tuple, list)) or len(pair) != 2:
        raise TypeError(f"dpi takes an int or a pair (x, y), have {value!r}")
    return tuple(_whole(d, "dpi", 1, _MAX_DPI) for d in pair)


class Document:
    """A QLX document: see the package's description. Build one with Document.new, read one
    with qlx.open."""

    def __init__(self, width, height, mode, depth, dpi, layers, merged, merged_stored):
        self.width, self.height, self.mode, self.depth = width, height, mode, depth
        self.dpi, self.layers, self.merged, self.merged_stored = dpi, layers, merged, merged_stored

    @classmethod
    def new(cls, width, height, mode="RGB", depth=8, dpi=72, layers=(), merged=None):
        """A document of `layers` (bottom first). Without `merged`, saving composes the merged
        image of the layers; a 16-bit document holds no layers and needs `merged`."""
        document = cls(width, height, mode, depth, _dpi(dpi), list(layers), merged, merged is not None)
        document._checked()
        return document

    def save(self, path, quality=100):
        """Writes the document over `path`, atomically and verified: lossless at quality 100,
        else the layers are coded lossy at that quality (1..99). With `merged` None the merged
        image is composed of the layers."""
        quality = _whole(quality, "quality", 1, 100)
        _qlx.write(os.fspath(path), self._checked(), quality)

    def _checked(self):
        """The document as _qlx.write takes it, after every check of its values."""
        width = _whole(self.width, "width", 1, _INT32[1])
        height = _whole(self.height, "height", 1, _INT32[1])
        if self.mode not in _COLOUR_CHANNELS:
            raise ValueError(f"mode: have {self.mode!r}, want 'RGB' or 'L'")
        if self.depth not in _DTYPES or isinstance(self.depth, bool):
            raise ValueError(f"depth: have {self.depth!r}, want 8 or 16")
        colour = _COLOUR_CHANNELS[self.mode]
        layers = list(self.layers)
        if self.depth == 16 and layers:
            raise ValueError("a 16-bit document holds no layers, only its merged image")
        if self.depth == 16 and self.merged is None:
            raise ValueError("a 16-bit document needs its merged image")
        described = []
        for index, layer in enumerate(layers):
            if not isinstance(layer, Layer):
                raise TypeError(f"layer {index}: have {type(layer).__name__}, want qlx.Layer")
            # The attributes may have changed since the layer was made: checked again.
            checked = Layer(layer.pixels, layer.name, layer.left, layer.top, layer.opacity, layer.visible,
                            layer.text)
            _check_channels(checked.pixels, f"layer {index} {layer.name!r}", 8, (colour, colour + 1))
            described.append(vars(checked))
        merged = None
        if self.merged is not None:
            merged = _pixels(self.merged, "merged")
            _check_channels(merged, "merged", self.depth, (colour,))
            if merged.shape[:2] != (height, width):
                raise ValueError(f"merged: have {merged.shape[1]}x{merged.shape[0]} pixels, "
                                 f"want the document's {width}x{height}")
        return {"width": width, "height": height, "mode": self.mode, "depth": self.depth, "dpi": _dpi(self.dpi),
                "layers": described, "merged": merged}

    def __repr__(self):
        return (f"<qlx.Document {self.width}x{self.height} {self.depth}-bit {self.mode}, {len(self.layers)} layers, "
                f"{self.dpi[0]}x{self.dpi[1]} dpi>")


def _check_channels(pixels, what, depth, channels):
    if pixels.dtype != _DTYPES[depth]:
        raise TypeError(f"{what}: have dtype {pixels.dtype}, want {numpy.dtype(_DTYPES[depth])} "
                        f"at {depth} bits per channel")
    if pixels.shape[2] not in channels:
        want = " or ".join(str(c) for c in channels)
        raise ValueError(f"{what}: have {pixels.shape[2]} channels, want {want}")


def open(path):  # noqa: A001 - qlx.open, as PIL's Image.open
    """Reads the whole document at `path`: every layer and the merged image."""
    d = _qlx.read(os.fspath(path))
    layers = [Layer(**layer) for layer in d["layers"]]
    return Document(d["width"], d["height"], d["mode"], d["depth"], d["dpi"], layers, d["merged"],
                    d["merged_stored"])
