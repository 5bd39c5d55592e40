"""Just enough of the PE format to list a program's resources and imported DLLs."""

import struct


def _sections(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    assert data[pe:pe + 4] == b"PE\0\0", "not a PE file"
    count, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    assert magic == 0x20B, "not PE32+"
    directories = optional + 112
    table = optional + optional_size
    sections = []
    for i in range(count):
        vsize, vaddr, rawsize, rawptr = struct.unpack_from("<IIII", data, table + 40 * i + 8)
        sections.append((vaddr, max(vsize, rawsize), rawptr))
    return directories, sections


def _offset(sections, rva):
    for vaddr, size, rawptr in sections:
        if vaddr <= rva < vaddr + size:
            return rawptr + rva - vaddr
    raise ValueError("RVA outside every section")


def _entries(data, base, offset):
    named, ids = struct.unpack_from("<HH", data, offset + 12)
    for i in range(named + ids):
        name, target = struct.unpack_from("<II", data, offset + 16 + 8 * i)
        yield name, target


def resources(path):
    """{type id: [resource ids]} of the program's resource tree."""
    with open(path, "rb") as f:
        data = f.read()
    directories, sections = _sections(data)
    rva, size = struct.unpack_from("<II", data, directories + 8 * 2)
    if size == 0:
        return {}
    base = _offset(sections, rva)
    tree = {}
    for type_id, target in _entries(data, base, base):
        names = []
        if target & 0x80000000:
            for name_id, _ in _entries(data, base, base + (target & 0x7FFFFFFF)):
                names.append(name_id)
        tree[type_id] = names
    return tree


def _c_string(data, offset):
    return data[offset:data.index(b"\0", offset)].decode("ascii")


def imports(path):
    """The names of the DLLs the program imports when it loads, as its import table spells
    them (delay-loaded DLLs are not among them)."""
    with open(path, "rb") as f:
        data = f.read()
    directories, sections = _sections(data)
    rva, size = struct.unpack_from("<II", data, directories + 8 * 1)
    if size == 0:
        return []
    names = []
    offset = _offset(sections, rva)
    while True:
        # IMAGE_IMPORT_DESCRIPTOR: lookup table, time stamp, forwarder chain, name, address table.
        lookup, _, _, name, thunks = struct.unpack_from("<IIIII", data, offset)
        if (lookup, name, thunks) == (0, 0, 0):
            return names
        names.append(_c_string(data, _offset(sections, name)))
        offset += 20


def certificate_table(path):
    """(file offset, size) of the program's certificate table, where an Authenticode signature
    lives; (0, 0) for an unsigned program. Unlike the other directories this one is addressed
    by file offset: it is not loaded into memory."""
    with open(path, "rb") as f:
        data = f.read()
    directories, _ = _sections(data)
    return struct.unpack_from("<II", data, directories + 8 * 4)
