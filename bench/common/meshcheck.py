"""An independent geometric check of a tetrahedral mesh, shared by the Python benchmarks so that
tolvex and its peers are judged by one piece of code that owes nothing to tolvex's own.

meshcheck(P, T, sign) looks at the output arrays only (points P, tets T) and counts what makes a
mesh unusable:
  inverted   tets whose orientation is opposite to the mesher's `sign` (the sign of the triple
             product (b-a).((c-a)x(d-a)): -1 for tolvex, +1 for Gmsh), or exactly zero;
  flat       tets with |6V| / L^3 < 1e-10 (L the longest edge) that are not inverted;
  tri3       triangles on three or more tets;
  same_side  triangles on two tets whose fourth corners lie on the same side of it;
  crossing   pairs of boundary triangles (on exactly one tet) where an edge of one passes
             through the open inside of the other, with `crossing_at` one example point;
  overlap    boundary points (corners of boundary triangles) strictly inside a tet that does
             not have them as a corner, and boundary triangles whose centroid lies strictly
             inside a tet: space that two tets cover, as where the walls of a narrow pocket
             passed each other without crossing, or a region lies inside another's tets (a
             point on the boundary of a tet, not inside it, is no overlap). Any space covered
             twice is bounded by boundary triangles that lie inside tets wholly, which their
             centroids tell, or in part, which crossing tells.
Every sign is exact: each orientation is evaluated in floating point under Shewchuk's (1997)
static error bound and, where the bound cannot decide it, again on integers (a double is an
integer times a power of two, so all coordinates scaled by one power of two are integers and
the determinant is computed without rounding; a centroid, on integers three times the
coordinates, is the sum of its corners).

Candidate pairs of boundary triangles come from a hierarchy of uniform grids: a triangle lives
at the level whose cells are at least as large as its box, in the at most eight cells its box
meets there, and visits the coarser levels' occupied cells; a pair is looked at once, in the
cell that holds the lower corner of the two boxes' overlap. Large triangles therefore never
spread over many small cells, and small ones never crowd one large cell of their own level.
Candidate (point, tet) pairs come from the same kind of grids, a tet living at its level and
each point or centroid in one cell of every level.

The benchmarks run each mesher in an interpreter of its own (`python -c CODE`) and put this
file's text in front of CODE, so it imports nothing but numpy and the standard library, and its
helpers are named `_mc_*`.
"""
import functools
import json
import time

import numpy as np

# Above Shewchuk's orient3d bound (7 + 56 eps) eps = 7.8e-16 times the permanent.
_MC_BOUND = 1e-15
# Pairs of triangles looked at per batch, to keep memory bounded on large meshes.
_MC_BATCH = 1 << 21


def _mc_float(a, b, c, d):
    """(b-a).((c-a)x(d-a)) in floating point with its permanent (the same sum of products with
    absolute values), for rows of points."""
    e1, e2, w = b - a, c - a, d - a
    p0, p1 = e1[:, 1] * e2[:, 2], e1[:, 2] * e2[:, 1]
    q0, q1 = e1[:, 2] * e2[:, 0], e1[:, 0] * e2[:, 2]
    r0, r1 = e1[:, 0] * e2[:, 1], e1[:, 1] * e2[:, 0]
    det = w[:, 0] * (p0 - p1) + w[:, 1] * (q0 - q1) + w[:, 2] * (r0 - r1)
    perm = (np.abs(w[:, 0]) * (np.abs(p0) + np.abs(p1)) + np.abs(w[:, 1]) * (np.abs(q0) + np.abs(q1))
            + np.abs(w[:, 2]) * (np.abs(r0) + np.abs(r1)))
    return det, perm


class _MCExact:
    """Exact orientation signs on the points P."""

    def __init__(self, P, used):
        self.P = P
        x = P[used]
        nz = np.abs(x[x != 0])
        _, ex = np.frexp(nz)
        self.emin = int(ex.min()) - 53 if len(nz) else 0
        # A rounded difference or product of doubles is zero only when the exact one is, so a
        # zero permanent means a zero determinant, as long as no product of three coordinate
        # differences can underflow or overflow. That settles the many corners shared between
        # triangles and the walls on axis-parallel planes without the exact stage.
        self.zero_ok = len(nz) == 0 or (nz.min() >= 2.0 ** -200 and nz.max() <= 2.0 ** 300)
        self.exact_calls = 0

    def ints(self, ids):
        fr, ex = np.frexp(self.P[ids])
        mant = (fr * 2.0 ** 53).astype(np.int64)
        shift = np.where(mant == 0, 0, ex.astype(np.int64) - 53 - self.emin)
        return mant.astype(object) << shift.astype(object)

    def exact(self, ia, ib, ic, id_):
        return self.exact_ints(*(self.ints(i) for i in (ia, ib, ic, id_)))

    def exact_ints(self, a, b, c, d):
        """Exact sign of (b-a).((c-a)x(d-a)) for rows of integer coordinates."""
        self.exact_calls += len(a)
        e1, e2, w = b - a, c - a, d - a
        det = (w[:, 0] * (e1[:, 1] * e2[:, 2] - e1[:, 2] * e2[:, 1])
               + w[:, 1] * (e1[:, 2] * e2[:, 0] - e1[:, 0] * e2[:, 2])
               + w[:, 2] * (e1[:, 0] * e2[:, 1] - e1[:, 1] * e2[:, 0]))
        return np.array([(v > 0) - (v < 0) for v in det], dtype=np.int8)

    def classify(self, det, perm):
        """Signs the floating-point value proves, and which ones it leaves open."""
        s = np.where(det > _MC_BOUND * perm, 1, np.where(det < -_MC_BOUND * perm, -1, 0)).astype(np.int8)
        open_ = s == 0
        if self.zero_ok:
            open_ &= perm != 0
        return s, open_

    def sign(self, ia, ib, ic, id_, det=None, perm=None):
        """Exact sign of (b-a).((c-a)x(d-a)) for rows of point ids (from its floating-point value
        and permanent when the caller has them)."""
        if det is None:
            P = self.P
            det, perm = _mc_float(P[ia], P[ib], P[ic], P[id_])
        s, open_ = self.classify(det, perm)
        k = np.flatnonzero(open_)
        if len(k):
            s[k] = self.exact(ia[k], ib[k], ic[k], id_[k])
        return s


def _mc_tets(P, T, sign, ex):
    """Exact orientation of each tet, which ones are inverted, which ones are flat, and the
    tets' boxes (lowest and highest corners)."""
    sig = np.empty(len(T), np.int8)
    flat = np.zeros(len(T), bool)
    lo = np.empty((len(T), 3))
    hi = np.empty((len(T), 3))
    for s in range(0, len(T), _MC_BATCH):
        t = T[s:s + _MC_BATCH]
        v = [P[t[:, i]] for i in range(4)]
        lo[s:s + len(t)] = np.minimum(np.minimum(v[0], v[1]), np.minimum(v[2], v[3]))
        hi[s:s + len(t)] = np.maximum(np.maximum(v[0], v[1]), np.maximum(v[2], v[3]))
        det, perm = _mc_float(*v)
        sig[s:s + len(t)] = ex.sign(t[:, 0], t[:, 1], t[:, 2], t[:, 3], det, perm)
        longest = np.zeros(len(t))
        for i, j in ((0, 1), (0, 2), (0, 3), (1, 2), (1, 3), (2, 3)):
            longest = np.maximum(longest, np.linalg.norm(v[j] - v[i], axis=1))
        flat[s:s + len(t)] = np.abs(det) < 1e-10 * longest ** 3
    inverted = sig != sign
    return sig, inverted, flat & ~inverted, (lo, hi)


# Faces of a tet (v0, v1, v2, v3): the corners of the face opposite each corner.
_MC_FACES = ((1, 2, 3), (0, 2, 3), (0, 1, 3), (0, 1, 2))


def _mc_parity(x, y, z):
    return np.where(((x > y).astype(np.int8) + (x > z) + (y > z)) % 2 == 1, -1, 1).astype(np.int8)


def _mc_faces(T, sig, n):
    """Triangles on three or more tets, triangles on two tets on one side of it, and the
    boundary triangles (on one tet) as sorted corner ids."""
    cols, sides = [], []
    for i, f in enumerate(_MC_FACES):
        a, b, c = T[:, f[0]], T[:, f[1]], T[:, f[2]]
        # The side of the opposite corner, seen from the face with its corners in increasing
        # order: the tet's own sign, times the parity of (face, corner) as a permutation of the
        # tet's corners (odd for the faces opposite corners 0 and 2), times the parity of
        # sorting the face.
        local = 1 if i % 2 else -1
        sides.append(sig * local * _mc_parity(a, b, c))
        cols.append(np.sort(np.stack([a, b, c], axis=1), axis=1))
    F = np.concatenate(cols)
    side = np.concatenate(sides)
    del cols, sides
    if n ** 3 < 2 ** 63:  # one 64-bit key per triangle sorts fastest
        key = (F[:, 0] * n + F[:, 1]) * n + F[:, 2]
        order = np.argsort(key)
        key = key[order]
        new = np.r_[True, key[1:] != key[:-1]]
    else:
        order = np.lexsort((F[:, 2], F[:, 1], F[:, 0]))
        Fs = F[order]
        new = np.r_[True, np.any(Fs[1:] != Fs[:-1], axis=1)]
    start = np.flatnonzero(new)
    count = np.diff(np.r_[start, len(order)])
    tri3 = int((count >= 3).sum())
    two = start[count == 2]
    s0, s1 = side[order[two]], side[order[two + 1]]
    same_side = int(((s0 == s1) & (s0 != 0)).sum())
    boundary = F[order[start[count == 1]]]
    return tri3, same_side, boundary


def _mc_cells(clo, chi, tris, dims):
    """(cell key, triangle) for every cell of a grid level that each triangle's box meets."""
    span = chi - clo + 1
    total = span.prod(axis=1)
    row = np.repeat(np.arange(len(tris)), total)
    k = np.arange(int(total.sum())) - np.repeat(np.cumsum(total) - total, total)
    sx, sy = span[row, 0], span[row, 1]
    cx = clo[row, 0] + k % sx
    cy = clo[row, 1] + (k // sx) % sy
    cz = clo[row, 2] + k // (sx * sy)
    return cx + dims[0] * (cy + dims[1] * cz), tris[row]


def _mc_candidates(lo, hi):
    """Pairs of triangles whose boxes meet, each pair once, in batches."""
    m = len(lo)
    if m < 2:
        return
    glo = lo.min(axis=0)
    size = float((hi.max(axis=0) - glo).max())
    ext = (hi - lo).max(axis=1)
    # The finest level fits the smallest triangle, down to a millionth of the model, so that
    # the cell coordinates of three axes fit one 64-bit key.
    s0 = max(float(ext.min()), size * 2.0 ** -20) or 1.0
    clo = np.floor((lo - glo) / s0).astype(np.int64)
    chi = np.floor((hi - glo) / s0).astype(np.int64)
    level = np.maximum(np.ceil(np.log2(np.maximum(ext, s0) / s0)), 0).astype(np.int64)
    top = chi.max(axis=0)
    for j in np.unique(level):
        dims = (top >> j) + 1
        own = np.flatnonzero(level == j)
        keys, tris = _mc_cells(clo[own] >> j, chi[own] >> j, own, dims)
        native = np.ones(len(keys), bool)
        visitors = np.flatnonzero(level < j)
        if len(visitors):
            occupied = np.unique(keys)
            vk, vt = _mc_cells(clo[visitors] >> j, chi[visitors] >> j, visitors, dims)
            at = np.minimum(np.searchsorted(occupied, vk), len(occupied) - 1)
            hit = occupied[at] == vk
            keys = np.concatenate([keys, vk[hit]])
            tris = np.concatenate([tris, vt[hit]])
            native = np.concatenate([native, np.zeros(int(hit.sum()), bool)])
        # By cell, the level's own triangles first: each of them pairs with every entry after
        # it in its cell, so two visitors are never paired here (they meet at their own level).
        order = np.lexsort((~native, keys))
        keys, tris, native = keys[order], tris[order], native[order]
        new = np.r_[True, keys[1:] != keys[:-1]]
        start = np.flatnonzero(new)
        end = np.r_[start[1:], len(keys)]
        group = np.cumsum(new) - 1
        pos = np.arange(len(keys))
        count = np.where(native, end[group] - pos - 1, 0)
        first = np.flatnonzero(count)
        if not len(first):
            continue
        cum = np.cumsum(count[first])
        cuts = np.searchsorted(cum, np.arange(_MC_BATCH, int(cum[-1]), _MC_BATCH), side="right")
        for block in np.split(first, np.unique(cuts)):
            if not len(block):
                continue
            c = count[block]
            one = np.repeat(block, c)
            two = one + 1 + np.arange(int(c.sum())) - np.repeat(np.cumsum(c) - c, c)
            t1, t2 = tris[one], tris[two]
            meet = np.all((lo[t1] <= hi[t2]) & (lo[t2] <= hi[t1]), axis=1)
            ref = np.maximum(clo[t1], clo[t2]) >> j
            meet &= ref[:, 0] + dims[0] * (ref[:, 1] + dims[1] * ref[:, 2]) == keys[one]
            yield t1[meet], t2[meet]


def _mc_plane(ex, frame, t, v):
    """Float sign of corner v against the plane of triangle t, and which ones are open."""
    a0, n, nabs = frame
    w = ex.P[v] - a0[t]
    det = np.einsum("ij,ij->i", w, n[t])
    perm = np.einsum("ij,ij->i", np.abs(w), nabs[t])
    return ex.classify(det, perm)


def _mc_crossing(ex, F, t1, t2, frame):
    """Which pairs (t1, t2) of triangles cross: an edge of one through the open inside of the
    other."""
    # Sides of each triangle's corners against the other's plane: [0] t2's against t1, [1] the
    # reverse. A crossing needs both triangles strictly on both sides of the other's plane.
    sides, opens = [], []
    for ta, tb in ((t1, t2), (t2, t1)):
        col = [_mc_plane(ex, frame, ta, F[tb, k]) for k in range(3)]
        sides.append(np.stack([s for s, _ in col], axis=1))
        opens.append(np.stack([o for _, o in col], axis=1))

    def may(s, o):
        return np.any((s > 0) | o, axis=1) & np.any((s < 0) | o, axis=1)

    keep = np.flatnonzero(may(sides[0], opens[0]) & may(sides[1], opens[1]))
    t1, t2 = t1[keep], t2[keep]
    sides = [s[keep] for s in sides]
    opens = [o[keep] for o in opens]
    # Settle the open signs exactly, each (triangle, corner) once.
    for d, (ta, tb) in enumerate(((t1, t2), (t2, t1))):
        r, k = np.nonzero(opens[d])
        if len(r):
            n = len(ex.P)
            uniq, inv = np.unique(ta[r] * n + F[tb[r], k], return_inverse=True)
            tri, corner = uniq // n, uniq % n
            s = ex.exact(F[tri, 0], F[tri, 1], F[tri, 2], corner)
            sides[d][r, k] = s[inv.reshape(-1)]

    def both(s):
        return np.any(s > 0, axis=1) & np.any(s < 0, axis=1)

    keep = np.flatnonzero(both(sides[0]) & both(sides[1]))
    t1, t2 = t1[keep], t2[keep]
    sides = [s[keep] for s in sides]
    hit = np.zeros(len(t1), bool)
    for d, (ta, tb) in enumerate(((t1, t2), (t2, t1))):
        s = sides[d]
        for k, l in ((0, 1), (1, 2), (2, 0)):
            r = np.flatnonzero((s[:, k] * s[:, l] < 0) & ~hit)
            if not len(r):
                continue
            p, q = F[tb[r], k], F[tb[r], l]
            a, b, c = F[ta[r], 0], F[ta[r], 1], F[ta[r], 2]
            o1 = ex.sign(p, q, a, b)
            o2 = ex.sign(p, q, b, c)
            o3 = ex.sign(p, q, c, a)
            hit[r] = (o1 != 0) & (o1 == o2) & (o2 == o3)
    return t1[hit], t2[hit]


# Tets per batch of the search for points inside tets, and the most cells of a grid level
# whose occupied cells are marked in a dense array.
_MC_TET_BATCH = 1 << 18
_MC_DENSE = 1 << 24


def _mc_in_tets(ex, sig, t, signs, exact):
    """Which rows lie strictly inside their tet t: `signs(rows, i)` gives the floating-point
    signs, and which ones are open, of the rows' tets with corner i replaced by the query, and
    `exact(rows, i)` their exact signs; inside means the sign of the tet for all four corners."""
    keep = np.ones(len(t), bool)
    open_ = np.zeros((len(t), 4), bool)
    for i in range(4):
        k = np.flatnonzero(keep)
        s, o = signs(k, i)
        ok = (s == sig[t[k]]) | o
        keep[k[~ok]] = False
        open_[k, i] = o
    for i in range(4):
        k = np.flatnonzero(keep & open_[:, i])
        if len(k):
            keep[k[exact(k, i) != sig[t[k]]]] = False
    return keep


def _mc_near(cells, dims):
    """For each cell c of a grid level, whether a cell of `cells` lies in the block of three
    cells a side from c upwards (a dense array, indexed like _mc_cells' keys)."""
    occ = np.zeros((dims[2] + 2, dims[1] + 2, dims[0] + 2), bool)
    occ[cells[:, 2], cells[:, 1], cells[:, 0]] = True
    for axis in range(3):
        n = occ.shape[axis] - 2
        occ = (occ.take(range(0, n), axis) | occ.take(range(1, n + 1), axis)
               | occ.take(range(2, n + 2), axis))
        pad = [(0, 0)] * 3
        pad[axis] = (0, 2)
        occ = np.pad(occ, pad)
    return occ[:dims[2], :dims[1], :dims[0]].ravel()


def _mc_overlap(ex, P, T, sig, boxes, F):
    """Boundary points (corners of the boundary triangles, rows of F) strictly inside a tet that
    does not have them as a corner, and boundary triangles whose centroid lies strictly inside
    a tet: how many of either."""
    live = np.flatnonzero(sig != 0)
    if not len(live) or not len(F):
        return 0
    lo, hi = boxes[0][live], boxes[1][live]
    glo, ghi = lo.min(axis=0), hi.max(axis=0)
    # The queries: the points, then the centroids, each with a box that holds it (a centroid
    # is rounded by a few units in the last place of its corners).
    points = np.unique(F)
    C = P[F].sum(axis=1) / 3.0
    slack = 1e-15 * np.abs(P[F]).sum(axis=1)
    qlo = np.vstack([P[points], C - slack])
    qhi = np.vstack([P[points], C + slack])
    n_points = len(points)
    # A pair can hold a centroid when the boxes meet, so within twice its slack below.
    widest = 2.0 * float(slack.max())
    q_all = np.flatnonzero(np.all((qhi >= glo) & (qlo <= ghi), axis=1))
    if not len(q_all):
        return 0
    # Levels of a uniform grid as in _mc_candidates: a tet lives at the level whose cells are
    # at least half as large as its box (the finest of a quarter of the median box), in the
    # at most 27 cells its box meets there, grown by the centroids' slack; each query is in
    # one cell of each level. Where a level is small enough, a dense array of the cells near
    # queries spares the tets far from every query the search.
    ext = (hi - lo).max(axis=1)
    size = float((ghi - glo).max())
    s0 = max(float(np.median(ext)) / 2, size * 2.0 ** -20) or 1.0
    cell = lambda x: np.clip(np.floor((x - glo) / s0), 0, None).astype(np.int64)
    top = cell(ghi[None])[0]
    qc = np.minimum(cell(qlo[q_all]), top)
    clo = np.minimum(cell(lo - widest), top)
    chi = np.minimum(cell(hi + widest), top)
    level = np.maximum(np.ceil(np.log2(np.maximum(ext, s0) / s0)) - 1, 0).astype(np.int64)
    found_q, found_t = [], []
    for j in np.unique(level):
        dims = (top >> j) + 1
        c = qc >> j
        qkey = c[:, 0] + dims[0] * (c[:, 1] + dims[1] * c[:, 2])
        order = np.argsort(qkey, kind="stable")
        qkey = qkey[order]
        own = np.flatnonzero(level == j)
        if dims.prod() <= _MC_DENSE:
            a = clo[own] >> j
            wide = np.any((chi[own] >> j) - a > 2, axis=1)
            own = own[wide | _mc_near(c, dims)[a[:, 0] + dims[0] * (a[:, 1] + dims[1] * a[:, 2])]]
        for s in range(0, len(own), _MC_TET_BATCH):
            part = own[s:s + _MC_TET_BATCH]
            keys, tets = _mc_cells(clo[part] >> j, chi[part] >> j, part, dims)
            a = np.searchsorted(qkey, keys, "left")
            n = np.searchsorted(qkey, keys, "right") - a
            hit = np.flatnonzero(n)
            a, n, tets = a[hit], n[hit], tets[hit]
            cuts = np.searchsorted(np.cumsum(n), np.arange(_MC_BATCH, int(n.sum()), _MC_BATCH), side="right")
            for block in np.split(np.arange(len(n)), np.unique(cuts)):
                if not len(block):
                    continue
                m = n[block]
                t = np.repeat(tets[block], m)
                q = q_all[order[np.repeat(a[block], m) + np.arange(int(m.sum())) - np.repeat(np.cumsum(m) - m, m)]]
                # One axis first: it leaves few, whose boxes are then compared whole.
                k = np.flatnonzero((qhi[q, 0] > lo[t, 0]) & (qlo[q, 0] < hi[t, 0]))
                q, t = q[k], t[k]
                near = np.all((qhi[q, 1:] > lo[t, 1:]) & (qlo[q, 1:] < hi[t, 1:]), axis=1)
                found_q.append(q[near])
                found_t.append(live[t[near]])
    q = np.concatenate(found_q) if found_q else np.zeros(0, np.int64)
    t = np.concatenate(found_t) if found_t else np.zeros(0, np.int64)
    hit = np.zeros(len(qlo), bool)
    # Points, less the tets they are a corner of.
    k = np.flatnonzero(q < n_points)
    pq, pt = points[q[k]], t[k]
    corner = np.any(T[pt] == pq[:, None], axis=1)
    pq, pt, pi = pq[~corner], pt[~corner], q[k][~corner]

    def point_rows(rows, i):
        r = T[pt[rows]].copy()
        r[:, i] = pq[rows]
        return r

    def point_signs(rows, i):
        r = point_rows(rows, i)
        return ex.classify(*_mc_float(P[r[:, 0]], P[r[:, 1]], P[r[:, 2]], P[r[:, 3]]))

    def point_exact(rows, i):
        r = point_rows(rows, i)
        return ex.exact(r[:, 0], r[:, 1], r[:, 2], r[:, 3])

    hit[pi[_mc_in_tets(ex, sig, pt, point_signs, point_exact)]] = True
    # Centroids: the determinant is linear in each corner, so with the centroid in place of
    # a corner it is the mean of those with each of the triangle's corners there. Where the
    # signs of those agree they give its sign (a triangle on a face of the tet gives three
    # zeros); else its float value is their sum, each within the bound of its permanent,
    # and two additions (the bound taken a quarter larger covers them); else it is computed
    # on integers three times the coordinates, the centroid's being the sum of its corners'.
    # A triangle's own tet holds it on a face.
    k = np.flatnonzero(q >= n_points)
    k = k[(T[t[k]][:, :, None] == F[q[k] - n_points][:, None, :]).any(axis=1).sum(axis=1) < 3]
    cf, ct, ci = F[q[k] - n_points], t[k], q[k]

    def centroid_signs(rows, i):
        r = T[ct[rows]]
        det = perm = 0.0
        pos = neg = unsure = np.zeros(len(rows), bool)
        for m in range(3):
            pts = [P[r[:, n]] for n in range(4)]
            pts[i] = P[cf[rows, m]]
            d, p = _mc_float(*pts)
            s, o = ex.classify(d, p)
            pos, neg, unsure = pos | ((s > 0) & ~o), neg | ((s < 0) & ~o), unsure | o
            det, perm = det + d, perm + p
        s, o = ex.classify(det, 1.25 * perm)
        agree = ~unsure & ~(pos & neg)
        return np.where(agree, pos.astype(np.int8) - neg, s).astype(np.int8), o & ~agree

    def centroid_exact(rows, i):
        r = T[ct[rows]]
        pts = [3 * ex.ints(r[:, m]) for m in range(4)]
        pts[i] = sum(ex.ints(cf[rows, m]) for m in range(3))
        return ex.exact_ints(*pts)

    hit[ci[_mc_in_tets(ex, sig, ct, centroid_signs, centroid_exact)]] = True
    return int(hit.sum())


def _mc_crossings(ex, P, F):
    """The pairs of the triangles F (rows of corner ids) that cross, and None or the centroid
    of the six corners of the first such pair."""
    crossing, at = 0, None
    if len(F) > 1:
        a0 = P[F[:, 0]]
        e1, e2 = P[F[:, 1]] - a0, P[F[:, 2]] - a0
        p = np.stack([e1[:, 1] * e2[:, 2], e1[:, 2] * e2[:, 0], e1[:, 0] * e2[:, 1]], axis=1)
        q = np.stack([e1[:, 2] * e2[:, 1], e1[:, 0] * e2[:, 2], e1[:, 1] * e2[:, 0]], axis=1)
        frame = (a0, p - q, np.abs(p) + np.abs(q))
        del e1, e2, p, q
        V = P[F]
        best = None
        for t1, t2 in _mc_candidates(V.min(axis=1), V.max(axis=1)):
            c1, c2 = _mc_crossing(ex, F, t1, t2, frame)
            crossing += len(c1)
            if len(c1):
                lo, hi = np.minimum(c1, c2), np.maximum(c1, c2)
                i = np.lexsort((hi, lo))[0]
                if best is None or (lo[i], hi[i]) < best:
                    best = (int(lo[i]), int(hi[i]))
        if best is not None:
            at = [float(x) for x in np.concatenate([V[best[0]], V[best[1]]]).mean(axis=0)]
    return crossing, at


def _mc_wedges_overlap(ex, a, b, wings):
    """Whether the wedges of one region round the edge (a, b) overlap: `wings` are its
    triangles there as (third corner, whether the region lies on the side the triangle turns
    towards, right-handed about b - a). Round the edge, a wedge of the region begins at a
    triangle that has it ahead and ends at the next one, which must have it behind."""
    first = wings[0][0]
    P = ex.P

    def signs(cs, ds):
        n = len(cs)
        return ex.sign(np.full(n, a), np.full(n, b), np.asarray(cs), np.asarray(ds))

    apex = [c for c, _ in wings]
    to_first = signs([first] * len(apex), apex)
    u = P[b] - P[a]
    u0 = P[first] - P[a]
    u0 = u0 - u * (u0 @ u) / (u @ u)

    def half(k):
        # 0 on the first wing's half-plane, 1 within a half turn ahead of it, 2 on the
        # opposite half-plane, 3 beyond.
        if to_first[k] > 0:
            return 1
        if to_first[k] < 0:
            return 3
        w = P[apex[k]] - P[a]
        return 0 if (w - u * (w @ u) / (u @ u)) @ u0 > 0 else 2

    halves = [half(k) for k in range(len(apex))]

    def ahead(j, k):
        return int(signs([apex[j]], [apex[k]])[0])

    order = sorted(range(len(apex)), key=functools.cmp_to_key(
        lambda j, k: (halves[j] - halves[k]) or (0 if halves[j] in (0, 2) else -ahead(j, k))))
    for i, j in enumerate(order):
        k = order[(i + 1) % len(order)]
        tie = halves[j] == halves[k] and (halves[j] in (0, 2) or ahead(j, k) == 0) and len(order) > 1
        if wings[j][1] == wings[k][1] or tie:
            return True
    return False


def meshcheck_surface(P, F, R):
    """An independent check of a surface mesh: points P, triangles F (rows of point ids), each
    with its two regions R, the first on the side the triangle's corners turn counter-clockwise
    seen from (0: the outside). Counts
      crossing  pairs of triangles where an edge of one passes through the open inside of the
                other (with `crossing_at` one example point, as for meshcheck);
      open      (region, edge) pairs that the region's triangles use an odd number of times:
                its boundary does not close there (triangles with one region on both sides
                take no part);
      pinched   (region, edge) pairs used more than twice whose wedges round the edge overlap
                (see _mc_wedges_overlap): an edge may lie on four triangles of a region only
                where two of its walls touch along a line.
    Every sign is exact."""
    t0 = time.perf_counter()
    P = np.ascontiguousarray(P, dtype=np.float64)
    F = np.ascontiguousarray(F, dtype=np.int64).reshape(-1, 3)
    R = np.asarray(R, dtype=np.int64).reshape(-1, 2)
    ex = _MCExact(P, np.unique(F))
    crossing, at = _mc_crossings(ex, P, np.unique(np.sort(F, axis=1), axis=0))
    rows = []
    bounds = R[:, 0] != R[:, 1]
    for side in (0, 1):
        keep = bounds & (R[:, side] != 0)
        for k in range(3):
            p, q, c = F[keep, k], F[keep, (k + 1) % 3], F[keep, (k + 2) % 3]
            # Right-handed about b - a, a triangle that runs from a to b turns towards R[:, 0].
            ahead = (p < q) == (side == 0)
            rows.append(np.stack([R[keep, side], np.minimum(p, q), np.maximum(p, q), c, ahead], axis=1))
    E = np.concatenate(rows) if rows else np.zeros((0, 5), np.int64)
    order = np.lexsort((E[:, 2], E[:, 1], E[:, 0]))
    E = E[order]
    new = np.r_[True, np.any(E[1:, :3] != E[:-1, :3], axis=1)] if len(E) else np.zeros(0, bool)
    start = np.flatnonzero(new)
    count = np.diff(np.r_[start, len(E)])
    open_ = int((count % 2 == 1).sum())
    pinched = 0
    for i in np.flatnonzero(count > 2):
        group = E[start[i]:start[i] + count[i]]
        wings = [(int(c), bool(h)) for c, h in group[:, 3:]]
        pinched += _mc_wedges_overlap(ex, int(group[0, 1]), int(group[0, 2]), wings)
    return {
        "crossing": crossing,
        "crossing_at": at,
        "open": open_,
        "pinched": pinched,
        "triangles": len(F),
        "check_s": time.perf_counter() - t0,
    }


def meshcheck(P, T, sign):
    """Counts of inverted, flat, tri3, same_side, crossing and overlap (see the module's text), with
    `crossing_at` (None or the centroid of one crossing pair's six corners) and `check_s`, the
    seconds the check took."""
    t0 = time.perf_counter()
    P = np.ascontiguousarray(P, dtype=np.float64)
    T = np.ascontiguousarray(T, dtype=np.int64).reshape(-1, 4)
    used = np.unique(T)
    ex = _MCExact(P, used)
    sig, inverted, flat, boxes = _mc_tets(P, T, sign, ex)
    tri3, same_side, F = _mc_faces(T, sig, max(len(P), 1))
    crossing, at = _mc_crossings(ex, P, F)
    overlap = _mc_overlap(ex, P, T, sig, boxes, F)
    del boxes
    return {
        "tets": len(T),
        "inverted": int(inverted.sum()),
        "flat": int(flat.sum()),
        "tri3": tri3,
        "same_side": same_side,
        "crossing": crossing,
        "overlap": overlap,
        "crossing_at": at,
        "boundary_triangles": len(F),
        "exact_calls": ex.exact_calls,
        "check_s": time.perf_counter() - t0,
    }



def meshcheck_say(P, T, sign, say):
    """Runs the check and hands each of its figures to say(key, text), as a benchmark's child
    reports them to its parent."""
    c = meshcheck(P, T, sign)
    for key in ("inverted", "flat", "tri3", "same_side", "crossing", "overlap"):
        say(key, c[key])
    if c["crossing_at"] is not None:
        say("crossing_at", json.dumps(c["crossing_at"]))
    say("check_s", "%.4f" % c["check_s"])
