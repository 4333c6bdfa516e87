import os
import sys

import numpy as np
import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import reader_ref as rr  # noqa: E402
import synth  # noqa: E402


def test_video_frame_turns_upright():
    frame = np.full((480, 640, 3), 255, np.uint8)
    frame[0:20, 620:640] = 0      # top-right corner of the frame
    frame[460:480, 620:640] = 0   # bottom-right corner
    sheet = synth.normalise(frame, 0)
    assert sheet.shape == (640, 480)
    assert sheet[0:20, 0:20].mean() > 200        # ink is bright
    assert sheet[0:20, 460:480].mean() > 200
    assert sheet[620:640, 0:20].mean() < 100


@pytest.mark.parametrize("contrast,brightness,value,expected", [
    (1.0, 1.0, 77, 77),       # identity
    (2.5, 1.0, 100, 100),     # a uniform page is its own mean
    (1.0, 1.2, 200, 240),
    (1.0, 1.4, 200, 255),
])
def test_enhance_uniform(contrast, brightness, value, expected):
    grey = np.full((8, 8), value, np.uint8)
    assert (synth.enhance(grey, contrast, brightness) == expected).all()


def test_enhance_truncates_about_rounded_mean():
    grey = np.array([[10, 21]], np.uint8)          # mean 15.5 rounds up to 16
    out = synth.enhance(grey, 1.5, 1.0)
    assert out.tolist() == [[7, 23]]               # 16 - 9 = 7, 16 + 7.5 -> 23


def test_photo_sources_differ_only_by_noise():
    rng = np.random.default_rng(3)
    page, _ = synth.layout_page(rng, first=True, n_rows=3)
    x, _ = synth.degrade(rng, page, "scan")
    noise = np.zeros(x.shape[:2], np.uint8)
    assert (synth.normalise(x, 1, noise=noise) == synth.normalise(x, 2, noise=noise)).all()


@pytest.mark.parametrize("kind,shape", [("scan", (640, 480, 3)), ("photo", (640, 480, 3)), ("webcam", (480, 640, 3))])
def test_degraded_sizes(kind, shape):
    rng = np.random.default_rng(5)
    sheet, truth, x = synth.make_page(rng, kind, first=True)
    assert x.shape == shape and x.dtype == np.uint8
    assert sheet.shape == (640, 480)
    ys = [r["y"] for r in truth["rows"]]
    assert ys == sorted(ys)
    assert all(b - a >= 45 for a, b in zip(ys, ys[1:]))
    assert all(300 < r["x"] < 460 for r in truth["rows"])


def _clean_sheet(rng, **kw):
    page, truth = synth.layout_page(rng, **kw)
    mat = synth._base_matrix()
    import cv2
    src = cv2.GaussianBlur(page, (0, 0), 1.4)
    x = cv2.warpPerspective(src, mat @ np.diag([1 / synth.PX, 1 / synth.PX, 1]), (480, 640),
                            borderValue=(255, 255, 255))
    return synth.normalise(cv2.cvtColor(x, cv2.COLOR_BGR2RGB), 1, rng), synth.sheet_truth(truth, mat)


def test_header_falls_in_the_cut_zone():
    sheet, truth = _clean_sheet(np.random.default_rng(7), first=True, subject=1, code=37, code_style="normal")
    px, py = rr.corner_of_anchor(*truth["anchor"])
    zone = sheet[py:py + 60, px:px + 220].astype(float)
    # The B mark is a filled block: bright in the right half, and the block's
    # frame stays inside the zone with a margin for the anchor's error.
    assert zone[:, 110:].mean() > zone[:, :110].mean()
    assert sheet[py:py + 60, px:px + 6].mean() < 80 and sheet[py:py + 4, px:px + 220].mean() < 80


@pytest.mark.parametrize("seed", [1, 2, 3, 4])
def test_recentring_finds_the_strip_centre(seed):
    rng = np.random.default_rng(seed)
    sheet, truth = _clean_sheet(rng, first=seed % 2 == 0, n_rows=10)
    assert truth["rows"]
    for r in truth["rows"]:
        for jx, jy in [(0, 0), (-4, 3), (4, -3)]:
            got = rr.recentre(sheet, r["x"] + jx, r["y"] + jy, 0.6)   # weak: the shape test applies too
            assert got is not None
            assert abs(got[0] - r["x"]) <= 2 and abs(got[1] - r["y"]) <= 2
        # further than a refinement: the place is kept, as the reader does
        assert rr.recentre(sheet, r["x"] - 8, r["y"] + 6, 0.6) == (rr.t(r["x"] - 8), rr.t(r["y"] + 6))


@pytest.mark.parametrize("style", ["empty", "double"])
def test_unreadable_code_is_zero(style):
    _, truth = synth.layout_page(np.random.default_rng(11), first=True, subject=0, code=57, code_style=style)
    assert truth["code"] == 0 and truth["subject"] == 0


def test_pass_images_keep_their_fill():
    strip = np.arange(640 * 240, dtype=np.uint32).reshape(640, 240).astype(np.uint8)
    p0 = rr.localisation_pass(strip, 0)
    assert (p0[0:625] == strip[15:640]).all() and (p0[625:] == strip[639, 0]).all()
    p1 = rr.localisation_pass(strip, 1)
    assert (p1[625:, 10:] == strip[625:, 10:]).all() and (p1[625:, :10] == strip[639, 239]).all()


def test_normalisation_matches_the_shared_fixture():
    # The same pair serves the reader's C++ normalisation test: a video
    # frame (no random noise on that path) and the sheet it must give.
    import cv2
    data = os.path.join(HERE, "..", "..", "..", "tests", "data", "models")
    frame = cv2.imread(os.path.join(data, "normalise_frame.png"), cv2.IMREAD_COLOR)
    want = cv2.imread(os.path.join(data, "normalise_expected.png"), cv2.IMREAD_GRAYSCALE)
    assert (synth.normalise(frame, 0) == want).all()


def _lone_box():
    """A row box at (6, 6) mm of a 20 mm page, and its inside (0.75 mm in) in page pixels."""
    box = synth.g.row_box(0)
    w, h = box[2] - box[0], box[3] - box[1]
    inside = tuple(int(round(v * synth.PX)) for v in (6.75, 6.75, 5.25 + w, 5.25 + h))
    return (6.0, 6.0, 6.0 + w, 6.0 + h), inside


@pytest.mark.parametrize("style", ["cross", "check", "fill", "scribble", "pencil", "dot", "slash"])
def test_every_tick_covers_its_box(style):
    # A mark labelled "ticked" must leave visible ink inside its box, even
    # when it runs over the edge; a folded scribble or a mark beside the box
    # would teach the networks to see ticks in empty boxes.
    rng = np.random.default_rng(5)
    box, (x0, y0, x1, y1) = _lone_box()
    least = 1.0
    for _ in range(300):
        page = np.full((int(20 * synth.PX), int(20 * synth.PX), 3), 255, np.uint8)
        synth.draw_tick(page, rng, box, style, (40, 40, 160))
        inked = (page[y0:y1, x0:x1].mean(axis=2) <= 215).mean()
        least = min(least, inked)
    assert least >= (synth.MIN_SCRIBBLE_COVER if style == "scribble" else synth.MIN_TICK_COVER)


def _marks_in_lone_box(draw, seed, n=200):
    """draw(page, rng, box) n times on a blank page: per mark, the share of
    the box's inside that is inked, the darkest grey inside and on the page."""
    rng = np.random.default_rng(seed)
    box, (x0, y0, x1, y1) = _lone_box()
    covers, darkest, traces = [], [], []
    for _ in range(n):
        page = np.full((int(20 * synth.PX), int(20 * synth.PX), 3), 255, np.uint8)
        draw(page, rng, box)
        inside = page[y0:y1, x0:x1].mean(axis=2)
        covers.append((inside <= 215).mean())
        darkest.append(inside.min())
        traces.append(page.mean(axis=2).min())
    return covers, darkest, traces


@pytest.mark.parametrize("style", list(synth.LIGHT_STYLES) + ["erased"])
def test_light_ticks_cover_and_erased_ones_do_not(style):
    # A light mark labelled "ticked" leaves as much ink in its box as any
    # tick; a rubbed-out one, labelled empty, leaves a trace but never that.
    draw = synth.draw_erased if style == "erased" else lambda page, rng, box: synth.draw_light_tick(page, rng, box, style)
    covers, _, traces = _marks_in_lone_box(draw, 11)
    if style == "erased":
        assert max(covers) < synth.MIN_TICK_COVER and max(traces) < 252
    else:
        assert min(covers) >= synth.MIN_TICK_COVER


def test_hard_negatives_never_ink_a_box_as_a_small_mark_does():
    # Labelled empty, so never as much ink inside as the faintest tick leaves
    # (a small mark's MIN_SMALL_COVER): a dark wide smudge did, one in five.
    rng = np.random.default_rng(5)
    box, (x0, y0, x1, y1) = _lone_box()
    worst = {}
    for _ in range(400):
        page = np.full((int(20 * synth.PX), int(20 * synth.PX), 3), 255, np.uint8)
        kind = synth.draw_hard_negative(page, rng, box)
        worst[kind] = max(worst.get(kind, 0.0), (page[y0:y1, x0:x1].mean(axis=2) <= 215).mean())
    assert set(worst) == {"erased", "beside", "smudge"}
    assert worst["smudge"] < 0.5 * synth.MIN_SMALL_COVER and worst["erased"] < synth.MIN_SMALL_COVER


@pytest.mark.parametrize("style", synth.SMALL_STYLES)
def test_small_ticks_are_inked_and_darker_than_rubbed_out_ones(style):
    # A small mark labelled "ticked" still puts pen ink in its box: some of
    # it, and darker than what an eraser leaves (draw_erased's darkest point
    # is at most a quarter of the way to black).
    covers, darkest, _ = _marks_in_lone_box(lambda page, rng, box: synth.draw_small_tick(page, rng, box, style), 17)
    assert min(covers) >= synth.MIN_SMALL_COVER
    assert max(darkest) < 255 - 0.25 * 255


def test_a_small_page_draws_small_ticks():
    _, ts = synth.layout_page(np.random.default_rng(23), first=False, n_rows=30, small=True)
    styles = {s for r in ts["rows"] for s in r["styles"] if s}
    assert any(s.startswith("small-") for s in styles)


def test_small_pages_mark_some_codes_lightly_but_never_astride_two_grid_boxes():
    rng = np.random.default_rng(31)
    pens = set()
    for _ in range(200):
        _, t = synth.layout_page(rng, first=True, n_rows=1, small=True)
        pens |= {str(m[2]).split("-")[0] for m in t.get("code_ticks", [])}
        # the grid's boxes touch: a tick pushed to one side would mark two
        assert all(m[2] != "small-aside" for m in t.get("code_ticks", []))
    assert {"small", "light"} <= pens and len(pens) > 2


@pytest.mark.parametrize("pen", synth.NATURAL_PENS)
@pytest.mark.parametrize("shape", synth.NATURAL_SHAPES)
def test_natural_ticks_cover_their_box_even_in_a_light_hand(shape, pen):
    # The lightest hand with the palest lead still leaves a tick's ink in
    # its box, darker than what an eraser leaves.
    covers, darkest, _ = _marks_in_lone_box(
        lambda page, rng, box: synth.draw_natural_tick(page, rng, box, shape, pen, 0.5), 29, n=60)
    assert min(covers) >= synth.MIN_TICK_COVER
    assert max(darkest) < 255 - 0.25 * 255


@pytest.mark.parametrize("side", [0, 1, 2, 3])
def test_edge_ticks_ink_their_box_darker_than_rubbed_out_ones(side):
    # A mark at a box's edge may run over the printed outline, but it still
    # inks part of the box's inside, darker than what an eraser leaves.
    covers, darkest, _ = _marks_in_lone_box(lambda page, rng, box: synth.draw_edge_tick(page, rng, box, (side,)), 43,
                                            n=80)
    assert min(covers) >= synth.MIN_SMALL_COVER
    assert max(darkest) < 255 - 0.25 * 255


@pytest.mark.parametrize("seed", [53, 59])
def test_shaded_boxes_are_inked_over_most_of_the_box_and_darker_than_rubbed_out_ones(seed):
    # A box shaded lightly is faint, but over most of its inside, and
    # somewhere well darker than an eraser leaves: a tick, not a trace.
    covers, darkest, _ = _marks_in_lone_box(synth.draw_shade_tick, seed, n=80)
    assert min(covers) >= synth.MIN_SHADE_COVER
    assert max(darkest) < 255 - 0.25 * 255 and np.median(darkest) <= 166


def _hand_rows(seed, pages, **flags):
    """The natural-pen styles of each row, every style kind and every code
    mark kind on `pages` pages drawn with `flags`."""
    rng = np.random.default_rng(seed)
    rows, styles, codes = [], set(), set()
    for _ in range(pages):
        _, t = synth.layout_page(rng, first=True, n_rows=8, **flags)
        rows += [[s for s in r["styles"] if s and s.startswith("natural-")] for r in t["rows"]]
        styles |= {s.split("-")[0] for r in t["rows"] for s in r["styles"] if s}
        codes |= {str(m[2]).split("-")[0] for m in t.get("code_ticks", [])}
    return [r for r in rows if r], styles, codes


def test_a_mixed_page_keeps_one_pen_to_a_row_beside_shades_and_rubbed_out_ticks():
    rows, styles, _ = _hand_rows(61, 20, mixed=True)
    assert {"natural", "shade", "erased"} <= styles
    assert all(len({s.split("-")[1] for s in r}) == 1 for r in rows)   # one pen to a row


def test_natural_code_marks_stay_in_their_grid_box():
    # The grid's boxes touch: a mark of the hand's pen in one must not ink
    # the inside of the next, or the code would read as two ticks in a row.
    rng = np.random.default_rng(37)
    neighbours = [synth._inside_px(synth.g.grid_box(0, k)) for k in (3, 5)]
    worst = 0.0
    for _ in range(150):
        page = np.full((int(60 * synth.PX), int(80 * synth.PX), 3), 255, np.uint8)
        synth.draw_natural_tick(page, rng, synth.g.grid_box(0, 4), scale=0.8)
        for (a, b, c, d) in neighbours:
            worst = max(worst, (page[b:d, a:c].mean(axis=2) <= 215).mean())
    assert worst == 0.0


def test_a_natural_page_ticks_rows_and_codes_with_one_hand_per_row():
    natural, _, codes = _hand_rows(41, 40, natural=True)
    assert natural and "natural" in codes
    assert all(len({s.split("-")[1] for s in r}) == 1 for r in natural)   # one pen to a row


def test_an_edge_page_ticks_rows_at_their_edges_and_codes_as_before():
    rng = np.random.default_rng(47)
    rows, codes = set(), set()
    for _ in range(30):
        _, t = synth.layout_page(rng, first=True, n_rows=8, edge=True)
        rows |= {s.split("-")[0] for r in t["rows"] for s in r["styles"] if s}
        codes |= {str(m[2]).split("-")[0] for m in t.get("code_ticks", [])}
    assert "edge" in rows and "edge" not in codes   # the grid's boxes touch


def test_a_light_page_draws_light_and_rubbed_out_ticks():
    rng = np.random.default_rng(21)
    _, tl = synth.layout_page(rng, first=False, n_rows=30, light=True)
    styles = {s for r in tl["rows"] for s in r["styles"] if s}
    assert "erased" in styles and any(s.startswith("light-") for s in styles)


@pytest.mark.parametrize("kind,wide", [("scan", False), ("photo", False), ("scan", True), ("photo", True),
                                       ("webcam", True)])
def test_truth_matrix_places_ink_where_it_lands(kind, wide):
    # Photos are drawn at twice the sheet size and averaged down; the wide
    # degradations also scale the sheet, shrink a webcam's page inside its
    # frame and average sensors down: the truth matrix must still name the
    # sheet pixel where a mark ends up.
    import cv2
    errs = []
    for seed in range(6):
        page = np.full((int(synth.PAGE_H * synth.PX), int(synth.PAGE_W * synth.PX), 3), 255, np.uint8)
        cx, cy = 100.0, 150.0
        cv2.circle(page, (int(cx * synth.PX), int(cy * synth.PX)), int(2 * synth.PX), (0, 0, 0), -1)
        x, mat = (synth.degrade_wide if wide else synth.degrade)(np.random.default_rng(seed), page, kind)
        if kind == "webcam":
            x = cv2.cvtColor(cv2.rotate(x, cv2.ROTATE_90_COUNTERCLOCKWISE), cv2.COLOR_BGR2RGB)
        ex, ey = synth.to_sheet(mat, cx, cy)   # page pixel k stands at k / PX mm
        grey = cv2.cvtColor(x, cv2.COLOR_RGB2GRAY).astype(float)
        y0, x0 = int(ey) - 12, int(ex) - 12
        win = grey[y0:y0 + 25, x0:x0 + 25]
        ink = np.clip(np.median(win) - win - 20, 0, None)
        yy, xx = np.mgrid[0:25, 0:25]
        errs.append((x0 + (ink * xx).sum() / ink.sum() - ex, y0 + (ink * yy).sum() / ink.sum() - ey))
    mean = np.abs(np.mean(errs, axis=0))
    assert (mean < (0.3 if wide else 0.12)).all(), errs

