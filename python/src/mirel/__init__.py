"""Audio fingerprints with numpy.

mirel turns PCM audio into a fingerprint: one 8-byte hash block per 62.5 ms
(16 blocks per second), computed by the C++ library libmirelbase exactly as
every other front end of it does. Blocks are numpy ``uint64`` arrays, one
element per block.

- :func:`fingerprint` -- numpy samples to blocks
- :func:`fingerprint_file` -- an audio file to blocks, through the ``mirel``
  tool's decoding
- :func:`decode_file` -- an audio file to the samples a catalog identifies
- :func:`load`, :func:`save` -- hash files
- :func:`align`, :func:`compare` -- where one fingerprint lies in another,
  and how well they match (the fields of ``mirel compare --json``)
- :class:`Catalog` -- tracks in a catalog file, and which of them a clip
  comes from (the tracklist of a mix, the tracks that share audio)
- :class:`Monitor` -- the tracks of a catalog as they play in a stream
- :mod:`mirel.distributed` -- the same on a Dask cluster

Every call that computes releases the GIL, so threads fingerprint in
parallel. Refusals of the library raise :class:`MirelError` with the
library's text; wrong dtypes, shapes and values raise TypeError and
ValueError.

Examples
--------
>>> import numpy as np, mirel
>>> t = np.arange(8000 * 10) / 8000
>>> tone = (8000 * np.sin(2 * np.pi * 440 * t * (1 + t))).astype(np.int16)
>>> blocks = mirel.fingerprint(tone, 8000)
>>> len(blocks), mirel.BLOCKS_PER_SECOND
(160, 16)
>>> mirel.compare(blocks, blocks[40:120])["offset"]
2.5
"""

from ._mirel import (
    BLOCKS_PER_SECOND,
    Catalog,
    CatalogError,
    MirelError,
    Monitor,
    __version__,
    align,
    compare,
    decode_file,
    fingerprint,
    fingerprint_file,
    load,
    save,
)

__all__ = [
    "BLOCKS_PER_SECOND",
    "Catalog",
    "CatalogError",
    "MirelError",
    "Monitor",
    "__version__",
    "align",
    "compare",
    "decode_file",
    "fingerprint",
    "fingerprint_file",
    "load",
    "save",
]
