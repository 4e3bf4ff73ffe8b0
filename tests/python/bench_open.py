#!/usr/bin/env python3
"""Times qlx.open of a 3-layer 2048 x 2048 document beside PIL opening the same layers as PNG
files, side by side in one process, and prints the figures.

    PYTHONPATH=build/x86-64/python /usr/bin/python3 tests/python/bench_open.py [--size N] [--runs R]

The layers are smooth pictures with some noise and a soft mask, as photographs and paintings
are; the document is saved lossless (each layer's colour and mask as PNG inside it, and its
merged image). PIL opens RGBA PNG files of the same layers, written at its default compression,
and reads them to arrays, as numpy users do; once for the three layers and once with the merged
image as a fourth file, which qlx.open reads too.
"""
import argparse
import statistics
import tempfile
import time
from pathlib import Path

import numpy
from PIL import Image

import qlx


def layer_pixels(size, seed):
    rng = numpy.random.default_rng(seed)
    y, x = numpy.mgrid[0:size, 0:size].astype(numpy.float32) / size
    colour = [128 + 100 * numpy.sin(6.0 * x + seed), 128 + 100 * numpy.cos(5.0 * y - seed), 255 * x * y]
    planes = [numpy.clip(c + rng.normal(0, 6, (size, size)), 0, 255) for c in colour]
    radius = numpy.hypot(x - 0.5, y - 0.5)
    planes.append(numpy.clip((0.45 - radius) * 2000, 0, 255))
    return numpy.stack(planes, axis=2).astype(numpy.uint8)


def timed(action):
    start = time.perf_counter()
    action()
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--size", type=int, default=2048)
    parser.add_argument("--runs", type=int, default=5)
    options = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        folder = Path(folder)
        layers = [qlx.Layer(layer_pixels(options.size, seed), f"layer {seed}") for seed in range(3)]
        document = folder / "three.qlx"
        qlx.Document.new(options.size, options.size, layers=layers).save(document)
        merged = qlx.open(document).merged
        pngs = []
        for index, layer in enumerate(layers):
            pngs.append(folder / f"{index}.png")
            Image.fromarray(layer.pixels).save(pngs[-1])
        Image.fromarray(merged).save(folder / "merged.png")

        def read_pngs(files):
            for file in files:
                with Image.open(file) as image:
                    numpy.asarray(image)

        cases = [
            ("qlx.open (3 layers, masks, merged)", lambda: qlx.open(document), [document]),
            ("PIL, 3 RGBA PNG files", lambda: read_pngs(pngs), pngs),
            ("PIL, 3 RGBA PNG files + merged", lambda: read_pngs(pngs + [folder / "merged.png"]),
             pngs + [folder / "merged.png"]),
        ]
        results = {name: [] for name, _, _ in cases}
        # Side by side: one run of each in turn, so that the machine's state is shared.
        for _ in range(options.runs):
            for name, action, _ in cases:
                results[name].append(timed(action))
        print(f"{options.size} x {options.size}, 3 layers, {options.runs} runs each")
        for name, _, files in cases:
            size = sum(f.stat().st_size for f in files) / 2**20
            seconds = results[name]
            print(f"  {name:36} median {statistics.median(seconds) * 1000:7.1f} ms   "
                  f"best {min(seconds) * 1000:7.1f} ms   {size:6.1f} MiB on disk")


if __name__ == "__main__":
    main()
