#!/usr/bin/python3
"""The GIMP file plug-in in GIMP itself, headless: one Script-Fu batch per case.

usage: gimp_cases.py --bin BIN --data DATA --work DIR CASE

BIN holds the build's programs (file-qlx, qlx, qlx-example), DATA the test data, DIR is the
case's own folder, emptied first. Each batch runs in gimp-console with a private profile that
GIMP makes itself on its first run (HOME and the XDG folders under DIR), file-qlx put on GIMP's
plug-in path with --gimprc, and a time limit. gimp-console exits 0 even when a batch fails, so a
case passes only when its batch said it was done and GIMP's error output holds no execution
error, crashed plug-in or leaked buffer.

Cases: roundtrip, made-in-gimp, deep, lossy, hostile, groups, dialog (on a virtual display, with
xvfb-run and xdotool); `time` measures a load and save
of the example beside GIMP's own PNG load and save of its layers, in one batch.
"""
import argparse
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys

import numpy as np
from PIL import Image

# What every batch starts with: errors are caught (a batch that stops never reaches gimp-quit),
# their message kept, and results said on lines of their own.
PRELUDE = r"""
(define qlx-error "")
(set! *error-hook* (lambda x (set! qlx-error x) (apply throw x)))
(define (qlx-say . items) (display "QLX> ") (for-each display items) (newline))
(define (qlx-save-layers-png image directory)
  (let loop ((layers (vector->list (cadr (gimp-image-get-layers image)))) (index (- (car (gimp-image-get-layers image)) 1)))
    (if (pair? layers)
        (let ((name (string-append directory "/" (number->string index) ".png")))
          (file-png-save2 1 image (car layers) name name 0 9 0 0 0 0 0 0 1)
          (loop (cdr layers) (- index 1))))))
"""
GIMP_ERRORS = ("execution error", "Plug-in crashed", "GeglBuffers leaked", "CRITICAL")


class CaseFailed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise CaseFailed(message)


def scheme(text):
    """A Scheme string literal."""
    return '"' + str(text).replace("\\", "\\\\").replace('"', '\\"') + '"'


class Gimp:
    def __init__(self, work, bin_dir):
        profile = work / "profile"
        (profile / "home").mkdir(parents=True)
        plug_ins = profile / "plug-ins"
        (plug_ins / "file-qlx").mkdir(parents=True)
        # GIMP looks for plug-ins/NAME/NAME; the program finds qlx.so beside its real file.
        os.symlink(bin_dir / "file-qlx", plug_ins / "file-qlx" / "file-qlx")
        self.gimprc = profile / "gimprc"
        self.gimprc.write_text('(plug-in-path "%s:${gimp_plug_in_dir}/plug-ins")\n' % plug_ins)
        self.env = dict(os.environ, HOME=str(profile / "home"), XDG_CONFIG_HOME=str(profile / "config"),
                        XDG_CACHE_HOME=str(profile / "cache"), XDG_DATA_HOME=str(profile / "data"),
                        GIMP2_DIRECTORY=str(profile / "gimp2"))
        self.env.pop("QLX_PLUGIN", None)

    def run(self, body, limit=120, accept_dialog=None):
        """Runs `body` in one batch; returns what it said (lines of qlx-say) and GIMP's errors. With
        `accept_dialog`, the batch runs on a display of its own where the dialog of that title is
        answered with Return."""
        program = PRELUDE + '(catch (qlx-say "failed " qlx-error)\n(begin\n' + body + '\n(qlx-say "done")))\n(gimp-quit 0)\n'
        command = ["gimp-console-2.10", "-i", "-d", "-f", "--gimprc=%s" % self.gimprc,
                   "--batch-interpreter=plug-in-script-fu-eval", "-b", "-"]
        if accept_dialog:
            answer = 'xdotool search --sync --name "$0" windowfocus --sync key --delay 100 Return & exec "$@"'
            command = ["xvfb-run", "-a", "sh", "-c", answer, accept_dialog] + command
        try:
            result = subprocess.run(command, input=program, capture_output=True, text=True, env=self.env,
                                    timeout=limit)
        except subprocess.TimeoutExpired:
            raise CaseFailed("GIMP did not finish the batch within %d s" % limit)
        said = re.findall(r"QLX> (.*)", result.stdout)
        failed = [line for line in said if line.startswith("failed")]
        check(not failed, "the batch failed: %s\nGIMP said:\n%s" % (failed, result.stderr))
        check("done" in said, "the batch did not finish:\n%s\n%s" % (result.stdout, result.stderr))
        for error in GIMP_ERRORS:
            check(error not in result.stderr, "GIMP reported \"%s\":\n%s" % (error, result.stderr))
        return said, result.stderr


class Qlx:
    def __init__(self, bin_dir):
        self.program = str(bin_dir / "qlx")
        self.bin_dir = bin_dir

    def run(self, *arguments, ok=True):
        result = subprocess.run([self.program, *map(str, arguments)], capture_output=True, text=True)
        if ok:
            check(result.returncode == 0, "qlx %s: status %d\n%s" % (" ".join(map(str, arguments)),
                                                                    result.returncode, result.stderr))
        return result

    def info(self, path):
        description = json.loads(self.run("info", "--json", path).stdout)[0]
        del description["file"]
        return description

    def extract(self, path, folder):
        self.run("extract", path, "-o", folder)
        return sorted(p for p in pathlib.Path(folder).glob("[0-9][0-9]-*.png"))

    def example(self, work):
        """The example document of scripts/run-example, made here."""
        layers = work / "layers"
        subprocess.run([str(self.bin_dir / "qlx-example"), str(layers)], check=True, capture_output=True)
        path = work / "example.qlx"
        self.run("create", "-o", path, "--dpi", "144", layers / "sky.png:name=Sky",
                 layers / "sun.png:name=Sun,x=112,y=8", layers / "hills.png:name=Hügel,y=50,opacity=230",
                 layers / "label.png:name=Label,x=4,y=4,hidden")
        return path, layers


def pixels(path):
    """A PNG's samples as an array of height x width x (colour + alpha); no alpha reads as 255."""
    image = Image.open(path)
    image = image.convert({"L": "LA", "LA": "LA", "RGB": "RGBA", "RGBA": "RGBA", "P": "RGBA"}[image.mode])
    return np.asarray(image).astype(np.int32)


def differences(have, want):
    """Where two descriptions differ: key paths with both values."""
    if isinstance(have, dict) and isinstance(want, dict):
        out = []
        for key in sorted(set(have) | set(want)):
            out += ["%s.%s" % (key, d) for d in differences(have.get(key), want.get(key))]
        return out
    if isinstance(have, list) and isinstance(want, list) and len(have) == len(want):
        return ["[%d].%s" % (i, d) for i, (h, w) in enumerate(zip(have, want)) for d in differences(h, w)]
    return [] if have == want else [": have %r, want %r" % (have, want)]


def check_same_document(qlx, have, want, work, name, merged=False):
    """`have` describes itself as `want` does, and its layers (and its merged image, when asked)
    extract to the same PNG bytes."""
    diff = differences(qlx.info(have), qlx.info(want))
    check(not diff, "%s: the description differs:\n  %s" % (name, "\n  ".join(diff)))
    have_layers = qlx.extract(have, work / ("have-" + name))
    want_layers = qlx.extract(want, work / ("want-" + name))
    if merged:
        check((work / ("have-" + name) / "merged.png").read_bytes() ==
              (work / ("want-" + name) / "merged.png").read_bytes(), "%s: the merged image differs" % name)
    check([p.name for p in have_layers] == [p.name for p in want_layers],
          "%s: layer files: have %s, want %s" % (name, have_layers, want_layers))
    for h, w in zip(have_layers, want_layers):
        check(h.read_bytes() == w.read_bytes(), "%s: %s is not the same file as the original's" % (name, h.name))


def case_roundtrip(gimp, qlx, work, data):
    """QLX -> GIMP -> QLX keeps each document's description, text settings and layer pixels (also
    through an XCF), and GIMP shows a document as its merged image."""
    example, layers = qlx.example(work)
    offsets = work / "offsets.qlx"
    qlx.run("create", "-o", offsets, "--size", "120x80", layers / "sky.png:name=Sky,x=-20,y=-10",
            layers / "sun.png:name=Soleil été,x=100,y=-8,hidden", layers / "label.png:name=Label,x=-30,y=70,opacity=128",
            layers / "hills.png:name=Hidden hills,x=-5,y=40,hidden")
    documents = {"example": example, "offsets": offsets, "text-and-names": data / "layers-rgb-lossless.qlx",
                 "grey": data / "layers-grey-lossy-no-merged.qlx"}
    inputs, outputs = work / "input", work / "output"
    inputs.mkdir()
    outputs.mkdir()
    body = ""
    for name, path in documents.items():
        # No extension: GIMP knows the document by its signature.
        shutil.copy(path, inputs / name)
        body += """
(let ((image (car (gimp-file-load 1 %s %s))))
  (gimp-file-save 1 image (car (gimp-image-get-active-layer image)) %s %s)
  (gimp-image-delete image))""" % (scheme(inputs / name), scheme(name), scheme(outputs / (name + ".qlx")),
                                   scheme(name + ".qlx"))
    # What GIMP shows of a document is its merged image; the text settings survive an XCF.
    shown, xcf = work / "shown.png", work / "text.xcf"
    body += """
(let* ((image (car (file-qlx-load 1 %s %s)))
       (flat (car (gimp-image-flatten image))))
  (file-png-save2 1 image flat %s %s 0 9 0 0 0 0 0 0 0)
  (gimp-image-delete image))
(let ((image (car (file-qlx-load 1 %s %s))))
  (gimp-xcf-save 0 image -1 %s %s)
  (gimp-image-delete image))
(let ((image (car (gimp-xcf-load 0 %s %s))))
  (file-qlx-save 1 image -1 %s %s 0)
  (gimp-image-delete image))""" % (scheme(example), scheme(example), scheme(shown), scheme(shown),
                                   scheme(documents["text-and-names"]), scheme(documents["text-and-names"]),
                                   scheme(xcf), scheme(xcf), scheme(xcf), scheme(xcf),
                                   scheme(outputs / "through-xcf.qlx"), scheme(outputs / "through-xcf.qlx"))
    gimp.run("(gimp-context-set-background '(255 255 255))" + body)
    for name, path in documents.items():
        check_same_document(qlx, outputs / (name + ".qlx"), path, work, name)
    check_same_document(qlx, outputs / "through-xcf.qlx", documents["text-and-names"], work, "through-xcf")
    merged = pixels(work / "want-example" / "merged.png")
    error = np.abs(pixels(shown) - merged).max()
    check(error <= 1, "GIMP shows the example with an error of %d against its merged image" % error)


def case_made_in_gimp(gimp, qlx, work, data):
    """An image made in GIMP saves as a document whose layers are GIMP's own PNG export of them."""
    document = work / "made.qlx"
    pngs = work / "png"
    pngs.mkdir()
    said, _ = gimp.run("""
(let* ((image (car (gimp-image-new 64 48 RGB)))
       (ground (car (gimp-layer-new image 64 48 RGB-IMAGE "Ground" 100 LAYER-MODE-NORMAL)))
       (middle (car (gimp-layer-new image 30 20 RGBA-IMAGE "Mitte – ü" 60 LAYER-MODE-NORMAL)))
       (top (car (gimp-layer-new image 40 30 RGBA-IMAGE "Top" 100 LAYER-MODE-NORMAL)))
       (hidden (car (gimp-layer-new image 10 10 RGBA-IMAGE "Hidden" 100 LAYER-MODE-NORMAL))))
  (gimp-image-insert-layer image ground 0 0)
  (gimp-image-insert-layer image middle 0 0)
  (gimp-image-insert-layer image top 0 0)
  (gimp-image-insert-layer image hidden 0 0)
  (gimp-image-set-resolution image 150 75)
  (gimp-context-set-foreground '(200 40 90))
  (gimp-context-set-background '(20 160 220))
  (gimp-context-set-gradient-fg-bg-rgb)
  (gimp-drawable-edit-gradient-fill ground GRADIENT-LINEAR 0 FALSE 1 0 FALSE 0 0 64 48)
  (gimp-context-set-gradient-fg-transparent)
  (gimp-drawable-edit-gradient-fill middle GRADIENT-RADIAL 0 FALSE 1 0 FALSE 15 10 30 20)
  (gimp-layer-set-offsets middle 20 -6)
  (gimp-context-set-foreground '(250 220 10))
  (gimp-drawable-fill top FILL-FOREGROUND)
  (gimp-layer-set-offsets top -8 25)
  (gimp-image-select-rectangle image CHANNEL-OP-REPLACE -8 25 12 10)
  (gimp-drawable-edit-clear top)
  (gimp-selection-none image)
  (let ((mask (car (gimp-layer-create-mask top ADD-MASK-WHITE))))
    (gimp-layer-add-mask top mask)
    (gimp-context-set-foreground '(0 0 0))
    (gimp-context-set-background '(255 255 255))
    (gimp-context-set-gradient-fg-bg-rgb)
    (gimp-drawable-edit-gradient-fill mask GRADIENT-LINEAR 0 FALSE 1 0 FALSE -8 0 32 0))
  (gimp-drawable-fill hidden FILL-FOREGROUND)
  (gimp-item-set-visible hidden FALSE)
  (gimp-layer-set-offsets hidden 50 2)
  (file-qlx-save 1 image top %s %s 0)
  (gimp-layer-remove-mask top MASK-APPLY)
  (qlx-save-layers-png image %s)
  (gimp-image-delete image))""" % (scheme(document), scheme(document), scheme(pngs)))
    qlx.run("check", document)
    info = qlx.info(document)
    want = [("Ground", 0, 0, 64, 48, True, 255), ("Mitte – ü", 20, -6, 30, 20, True, 153),
            ("Top", -8, 25, 40, 30, True, 255), ("Hidden", 50, 2, 10, 10, False, 255)]
    have = [(l["name"], l["left"], l["top"], l["right"] - l["left"], l["bottom"] - l["top"], l["visible"],
             l["opacity"]) for l in info["layers"]]
    check(have == want, "layers: have %s, want %s" % (have, want))
    check(info["resolution"] == {"x": 150, "y": 75}, "resolution: have %s" % info["resolution"])
    layers = qlx.extract(document, work / "extracted")
    for index, layer in enumerate(layers):
        have, want = pixels(layer), pixels(pngs / ("%d.png" % index))
        check(have.shape == want.shape, "%s: have %s, want %s" % (layer.name, have.shape, want.shape))
        wrong = np.argwhere(have != want)
        check(len(wrong) == 0, "%s: %d samples differ from GIMP's PNG, the first at %s: have %d, want %d" % (
            layer.name, len(wrong), wrong[:1].tolist(), have[tuple(wrong[0])] if len(wrong) else 0,
            want[tuple(wrong[0])] if len(wrong) else 0))
    # The merged image is the one qlx composes of the same layers.
    again = work / "again.qlx"
    qlx.run("create", "--manifest", work / "extracted" / "manifest.json", "-o", again)
    qlx.run("extract", again, "-o", work / "again")
    check(np.array_equal(pixels(work / "again" / "merged.png"), pixels(work / "extracted" / "merged.png")),
          "the merged image differs from the one qlx composes of the same layers")


def case_deep(gimp, qlx, work, data):
    """16-bit documents open as 16-bit images and save back with the same samples."""
    grey = work / "grey16.png"
    ramp = (np.arange(37 * 23, dtype=np.uint32).reshape(23, 37) * 2039 % 65536).astype(np.uint16)
    Image.fromarray(ramp, "I;16").save(grey)
    documents = {"rgb": data / "deep-rgb16.qlx", "grey": work / "grey16.qlx"}
    qlx.run("create", "-o", documents["grey"], grey)
    body = ""
    for name, path in documents.items():
        body += """
(let ((image (car (file-qlx-load 1 %s %s))))
  (qlx-say %s " " (car (gimp-image-get-precision image)) " " (car (gimp-image-base-type image)))
  (file-qlx-save 1 image -1 %s %s 0)
  (gimp-image-delete image))""" % (scheme(path), scheme(path), scheme(name), scheme(work / (name + ".qlx.out")),
                                   scheme(name))
    said, _ = gimp.run(body)
    check("rgb 250 0" in said and "grey 250 1" in said, "precision and base type: %s" % said)
    for name, path in documents.items():
        out = work / (name + ".qlx.out")
        check_same_document(qlx, out, path, work, name, merged=True)


def case_lossy(gimp, qlx, work, data):
    """The quality argument (and the last one used) saves lossy, within the error of `qlx create
    --quality 90`; a quality past 100 is refused; a 16-bit document stays lossless."""
    example, _ = qlx.example(work)
    original = qlx.extract(example, work / "original")
    reference = work / "reference.qlx"
    qlx.run("create", "--manifest", work / "original" / "manifest.json", "--quality", "90", "-o", reference)
    lossy, again, deep = work / "lossy.qlx", work / "again.qlx", work / "deep.qlx"
    said, errors = gimp.run("""
(let ((image (car (file-qlx-load 1 %s %s))))
  (file-qlx-save 1 image -1 %s %s 90)
  (file-qlx-save RUN-WITH-LAST-VALS image -1 %s %s 0)
  (catch (qlx-say "refused " qlx-error) (file-qlx-save 1 image -1 %s %s 101) (qlx-say "took 101"))
  (gimp-image-delete image))
(let ((image (car (file-qlx-load 1 %s %s))))
  (file-qlx-save 1 image -1 %s %s 90)
  (gimp-image-delete image))""" % (scheme(example), scheme(example), scheme(lossy), scheme(lossy), scheme(again),
                                   scheme(again), scheme(work / "bad.qlx"), scheme(work / "bad.qlx"),
                                   scheme(data / "deep-rgb16.qlx"), scheme(data / "deep-rgb16.qlx"), scheme(deep),
                                   scheme(deep)))
    check(any("refused" in line and "quality of 101" in line for line in said), "quality 101: %s" % said)
    check(not (work / "bad.qlx").exists(), "a refused save left a file")
    want = qlx.extract(reference, work / "want")
    for path in (lossy, again):
        qlx.run("check", path)
        have = qlx.extract(path, work / ("have-" + path.stem))
        lossless = True
        for o, h, w in zip(original, have, want):
            source = pixels(o)
            error_have = np.abs(pixels(h) - source)
            error_want = np.abs(pixels(w) - source)
            lossless = lossless and error_have.max() == 0
            check(error_have.max() <= error_want.max() and error_have.mean() <= error_want.mean() + 1e-9,
                  "%s %s: error max %d mean %.4f, qlx create's max %d mean %.4f" % (
                      path.name, o.name, error_have.max(), error_have.mean(), error_want.max(), error_want.mean()))
        check(not lossless, "%s: quality 90 saved every layer lossless" % path.name)
    # A 16-bit document is lossless whatever the quality asked.
    check("stored lossless only" in errors, "no message of the lossless 16-bit document:\n" + errors)
    check_same_document(qlx, deep, data / "deep-rgb16.qlx", work, "deep", merged=True)


def crafted_opacities(qlx, work):
    """The example with a layer's stored opacity (0..100 in the file) beyond its range: documents
    that read, whose opacity GIMP cannot hold as it is."""
    example, _ = qlx.example(work)
    files = []
    for name, stored in (("opacity-past-100.qlx", 1000), ("opacity-negative.qlx", -50)):
        document = bytearray(example.read_bytes())
        # The directory's records of 48 bytes follow the header's 48; opacity is at 24 in each.
        document[48 + 2 * 48 + 24:48 + 2 * 48 + 28] = stored.to_bytes(4, "little", signed=True)
        files.append(work / name)
        files[-1].write_bytes(bytes(document))
    return files


def case_hostile(gimp, qlx, work, data):
    """Each hostile file loads or fails as `qlx check` judges it, a failure with the driver's message."""
    files = sorted((data / "hostile").glob("*.qlx")) + crafted_opacities(qlx, work)
    body = ""
    for path in files:
        body += """
(set! qlx-error "")
(catch (qlx-say "result\t" %s "\terror\t" qlx-error)
  (gimp-image-delete (car (file-qlx-load 1 %s %s)))
  (qlx-say "result\t" %s "\tok"))""" % (scheme(path.name), scheme(path), scheme(path), scheme(path.name))
    said, _ = gimp.run(body, limit=300)
    results = {}
    for line in said:
        if line.startswith("result\t"):
            fields = line.split("\t")
            results[fields[1]] = fields[2:]
    for path in files:
        check(path.name in results, "%s: no result" % path.name)
        # qlx's document budget is the program's own policy, not the driver's: GIMP is judged
        # against what qlx finds reading the document through, without it.
        judged = qlx.run("check", "--max-pixels", str(2**62), "--max-layers", str(2**31 - 1), path, ok=False)
        outcome = results[path.name]
        if judged.returncode == 0:
            check(outcome == ["ok"], "%s: qlx check passes it, GIMP: %s" % (path.name, outcome))
        else:
            message = judged.stderr.strip().removeprefix("qlx: ")
            check(outcome[0] == "error", "%s: qlx check fails it (%s), GIMP loaded it" % (path.name, message))
            check(message in outcome[1], "%s: GIMP's message is not the driver's:\n  have %s\n  want %s" % (
                path.name, outcome[1], message))


def case_groups(gimp, qlx, work, data):
    """Layer groups, indexed colours and deep layered images save as the messages say: a group as one
    layer of what it shows, indexed colours as RGB, deep layers at 8 bits."""
    grouped, indexed, deep = work / "grouped.qlx", work / "indexed.qlx", work / "deep.qlx"
    _, errors = gimp.run("""
(define (filled image name width height x y colour)
  (let ((layer (car (gimp-layer-new image width height RGBA-IMAGE name 100 LAYER-MODE-NORMAL))))
    (gimp-image-insert-layer image layer 0 0)
    (gimp-context-set-foreground colour)
    (gimp-drawable-fill layer FILL-FOREGROUND)
    (gimp-layer-set-offsets layer x y)
    layer))
(let* ((image (car (gimp-image-new 20 10 RGB)))
       (ground (filled image "Ground" 20 10 0 0 '(255 0 0)))
       (group (car (gimp-layer-group-new image))))
  (gimp-image-insert-layer image group 0 0)
  (gimp-item-set-name group "Group")
  (let ((inner (car (gimp-layer-new image 5 5 RGBA-IMAGE "Inner" 100 LAYER-MODE-NORMAL))))
    (gimp-image-insert-layer image inner group 0)
    (gimp-context-set-foreground '(0 0 255))
    (gimp-drawable-fill inner FILL-FOREGROUND)
    (gimp-layer-set-offsets inner 3 2))
  (file-qlx-save 1 image ground %s %s 0)
  (gimp-image-delete image))
(let* ((image (car (gimp-image-new 20 10 RGB)))
       (ground (filled image "Ground" 20 10 0 0 '(255 0 0))))
  (filled image "Group" 5 5 3 2 '(0 0 255))
  (gimp-image-convert-indexed image CONVERT-DITHER-NONE CONVERT-PALETTE-GENERATE 4 FALSE FALSE "")
  (file-qlx-save 1 image ground %s %s 0)
  (gimp-image-delete image))
(let* ((image (car (gimp-image-new-with-precision 20 10 RGB PRECISION-U16-GAMMA)))
       (ground (filled image "Ground" 20 10 0 0 '(255 0 0))))
  (filled image "Top" 4 4 1 1 '(0 255 0))
  (file-qlx-save 1 image ground %s %s 0)
  (gimp-image-delete image))""" % (scheme(grouped), scheme(grouped), scheme(indexed), scheme(indexed),
                                   scheme(deep), scheme(deep)))
    check("each group was saved as one layer" in errors, "no message of the flattened group:\n" + errors)
    check("saved as RGB" in errors, "no message of the indexed image:\n" + errors)
    check("saved at 8 bits per channel" in errors, "no message of the deep image's layers:\n" + errors)
    for path in (grouped, indexed):
        info = qlx.info(path)
        places = [(l["name"], l["left"], l["top"], l["right"], l["bottom"]) for l in info["layers"]]
        check(places == [("Ground", 0, 0, 20, 10), ("Group", 3, 2, 8, 7)], "%s: layers %s" % (path.name, places))
        check(info["colorModel"] == "rgb", "%s: %s" % (path.name, info["colorModel"]))
        group = pixels(qlx.extract(path, work / path.stem)[1])
        check((group[..., :3] == [0, 0, 255]).all() and (group[..., 3] == 255).all(),
              "%s: the group's layer is not its blue content" % path.name)
    info = qlx.info(deep)
    check(info["bitsPerChannel"] == 8 and len(info["layers"]) == 2, "deep: %s" % info)


def case_dialog(gimp, qlx, work, data):
    """An interactive save asks for the quality in GIMP's export dialog, which starts from the last
    quality used."""
    example, _ = qlx.example(work)
    scripted, asked = work / "scripted.qlx", work / "asked.qlx"
    gimp.run("""
(let ((image (car (file-qlx-load 1 %s %s))))
  (file-qlx-save 1 image -1 %s %s 90)
  (file-qlx-save RUN-INTERACTIVE image -1 %s %s 0)
  (gimp-image-delete image))""" % (scheme(example), scheme(example), scheme(scripted), scheme(scripted),
                                   scheme(asked), scheme(asked)), accept_dialog="Export Image as QLX")
    qlx.run("check", asked)
    check(asked.read_bytes() == scripted.read_bytes(), "the dialog's save is not the one at quality 90")


def measure_time(gimp, qlx, work, data, rounds=10):
    """Prints the time of a load and a save of the example and of GIMP's PNG load and save of its
    four layers, each the mean of `rounds`, measured in one batch."""
    example, _ = qlx.example(work)
    layers = qlx.extract(example, work / "layers")
    out = work / "out"
    out.mkdir()
    loads = " ".join(scheme(p) for p in layers)
    said, _ = gimp.run("""
(define (now) (let ((t (gettimeofday))) (+ (* 1000.0 (car t)) (/ (cadr t) 1000.0))))
(define (repeat n thunk) (let ((start (now))) (let loop ((i 0)) (if (< i n) (begin (thunk) (loop (+ i 1))))) (/ (- (now) start) n)))
(define image (car (file-qlx-load 1 %(example)s %(example)s)))
(define pngs (map (lambda (p) (car (file-png-load 1 p p))) (list %(loads)s)))
(qlx-say "qlx load ms " (repeat %(rounds)d (lambda () (gimp-image-delete (car (file-qlx-load 1 %(example)s %(example)s))))))
(qlx-say "qlx save ms " (repeat %(rounds)d (lambda () (file-qlx-save 1 image -1 %(qlx_out)s %(qlx_out)s 0))))
(qlx-say "png load ms " (repeat %(rounds)d (lambda () (for-each (lambda (p) (gimp-image-delete (car (file-png-load 1 p p)))) (list %(loads)s)))))
(qlx-say "png save ms " (repeat %(rounds)d (lambda () (for-each (lambda (i) (let ((name (string-append %(out)s "/" (number->string i) ".png"))) (file-png-save2 1 i (car (gimp-image-get-active-layer i)) name name 0 9 0 0 0 0 0 0 1))) pngs))))
(gimp-image-delete image)
(for-each gimp-image-delete pngs)""" % {"example": scheme(example), "loads": loads, "rounds": rounds,
                                        "qlx_out": scheme(out / "example.qlx"), "out": scheme(out)})
    for line in said:
        if " ms " in line:
            print(line)


CASES = {"roundtrip": case_roundtrip, "made-in-gimp": case_made_in_gimp, "deep": case_deep,
         "lossy": case_lossy, "hostile": case_hostile, "groups": case_groups, "dialog": case_dialog,
         "time": measure_time}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", type=pathlib.Path, required=True)
    parser.add_argument("--data", type=pathlib.Path, required=True)
    parser.add_argument("--work", type=pathlib.Path, required=True)
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    args.work.mkdir(parents=True)
    bin_dir = args.bin.resolve()
    try:
        CASES[args.case](Gimp(args.work, bin_dir), Qlx(bin_dir), args.work, args.data.resolve())
    except CaseFailed as failure:
        print("%s: FAILED: %s" % (args.case, failure), file=sys.stderr)
        return 1
    print("%s: passed" % args.case)
    return 0


if __name__ == "__main__":
    sys.exit(main())
