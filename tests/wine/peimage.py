"""A reader for the parts of a 32-bit PE image that the tests look at.

Headers, sections, the export and import directories and the resource tree.
Written for checking our own executables: it raises ValueError on anything it
does not understand instead of guessing.
"""

import struct

DIR_EXPORT = 0
DIR_IMPORT = 1
DIR_RESOURCE = 2

RT_ICON = 3
RT_GROUP_ICON = 14
RT_VERSION = 16


class Section:
    def __init__(self, name, vaddr, vsize, raw_offset, raw_size, characteristics):
        self.name = name
        self.vaddr = vaddr
        self.vsize = vsize
        self.raw_offset = raw_offset
        self.raw_size = raw_size
        self.characteristics = characteristics

    def holds_rva(self, rva):
        return self.vaddr <= rva < self.vaddr + max(self.vsize, self.raw_size)


class Exports:
    def __init__(self, module, timestamp):
        self.module = module          # the module name the directory gives
        self.timestamp = timestamp
        self.ordinals = {}            # exported name -> ordinal
        self.addresses = {}           # ordinal -> RVA (forwarders not told apart)


class PeImage:
    def __init__(self, data):
        self.data = bytes(data)
        if self.data[:2] != b"MZ":
            raise ValueError("no MZ header")
        (pe_offset,) = struct.unpack_from("<I", self.data, 0x3C)
        if self.data[pe_offset:pe_offset + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        coff = pe_offset + 4
        (self.machine, n_sections, self.timestamp, _, _, opt_size,
         self.characteristics) = struct.unpack_from("<HHIIIHH", self.data, coff)
        opt = coff + 20
        (magic,) = struct.unpack_from("<H", self.data, opt)
        if magic != 0x10B:
            raise ValueError("not a PE32 optional header")
        self.entry_rva = struct.unpack_from("<I", self.data, opt + 16)[0]
        self.image_base = struct.unpack_from("<I", self.data, opt + 28)[0]
        self.size_of_image = struct.unpack_from("<I", self.data, opt + 56)[0]
        self.size_of_headers = struct.unpack_from("<I", self.data, opt + 60)[0]
        self.subsystem = struct.unpack_from("<H", self.data, opt + 68)[0]
        self.dll_characteristics = struct.unpack_from("<H", self.data, opt + 70)[0]
        n_dirs = struct.unpack_from("<I", self.data, opt + 92)[0]
        self.directories = [struct.unpack_from("<II", self.data, opt + 96 + 8 * i)
                            for i in range(n_dirs)]
        self.sections = []
        table = opt + opt_size
        for i in range(n_sections):
            raw = struct.unpack_from("<8sIIIIIIHHI", self.data, table + 40 * i)
            name = raw[0].rstrip(b"\0").decode("ascii", "replace")
            self.sections.append(Section(name, raw[2], raw[1], raw[4], raw[3], raw[9]))

    @classmethod
    def from_file(cls, path):
        with open(path, "rb") as f:
            return cls(f.read())

    # --- addressing -------------------------------------------------------
    def section_of_rva(self, rva):
        for s in self.sections:
            if s.holds_rva(rva):
                return s
        return None

    def offset_of_rva(self, rva):
        # The loader maps the headers at the image's start, as they are in
        # the file: what lies there has the same address and offset.
        if rva < self.size_of_headers:
            return rva
        s = self.section_of_rva(rva)
        if s is None or rva - s.vaddr >= s.raw_size:
            raise ValueError("RVA %#x has no file bytes" % rva)
        return s.raw_offset + rva - s.vaddr

    def read_rva(self, rva, size):
        off = self.offset_of_rva(rva)
        return self.data[off:off + size]

    def cstring_at_rva(self, rva):
        off = self.offset_of_rva(rva)
        end = self.data.index(b"\0", off)
        return self.data[off:end].decode("latin-1")

    def directory(self, index):
        if index >= len(self.directories):
            return (0, 0)
        return self.directories[index]

    @property
    def image_range(self):
        """Virtual addresses [start, end) of the image as loaded at its base."""
        return (self.image_base, self.image_base + self.size_of_image)

    # --- exports ----------------------------------------------------------
    def exports(self):
        """The export directory as an Exports record, or None."""
        rva, _ = self.directory(DIR_EXPORT)
        if not rva:
            return None
        (_, timestamp, _, _, name_rva, ordinal_base, n_functions, n_names, functions_rva,
         names_rva, ordinals_rva) = struct.unpack_from("<IIHHIIIIIII", self.read_rva(rva, 40))
        exports = Exports(self.cstring_at_rva(name_rva), timestamp)
        for i in range(n_functions):
            (target,) = struct.unpack("<I", self.read_rva(functions_rva + 4 * i, 4))
            if target:
                exports.addresses[ordinal_base + i] = target
        for i in range(n_names):
            (name_ptr,) = struct.unpack("<I", self.read_rva(names_rva + 4 * i, 4))
            (index,) = struct.unpack("<H", self.read_rva(ordinals_rva + 2 * i, 2))
            exports.ordinals[self.cstring_at_rva(name_ptr)] = ordinal_base + index
        return exports

    # --- imports ----------------------------------------------------------
    def imports(self):
        """{dll name: [imported names or '#ordinal']} from the import directory."""
        rva, _ = self.directory(DIR_IMPORT)
        result = {}
        if not rva:
            return result
        while True:
            (lookup_rva, _, _, name_rva, iat_rva) = struct.unpack("<IIIII", self.read_rva(rva, 20))
            if name_rva == 0:
                break
            names = []
            thunk = lookup_rva or iat_rva
            while True:
                (entry,) = struct.unpack("<I", self.read_rva(thunk, 4))
                if entry == 0:
                    break
                if entry & 0x80000000:
                    names.append("#%d" % (entry & 0xFFFF))
                else:
                    names.append(self.cstring_at_rva(entry + 2))
                thunk += 4
            result[self.cstring_at_rva(name_rva)] = names
            rva += 20
        return result

    # --- resources --------------------------------------------------------
    def resources(self):
        """{(type, name, language): bytes}; ids are ints, names are strings."""
        root, _ = self.directory(DIR_RESOURCE)
        found = {}
        if root:
            self._walk_resources(root, root, (), found)
        return found

    def _walk_resources(self, root, rva, path, found):
        (_, _, _, _, n_named, n_ids) = struct.unpack("<IIHHHH", self.read_rva(rva, 16))
        for i in range(n_named + n_ids):
            (name, target) = struct.unpack("<II", self.read_rva(rva + 16 + 8 * i, 8))
            if name & 0x80000000:
                str_rva = root + (name & 0x7FFFFFFF)
                (length,) = struct.unpack("<H", self.read_rva(str_rva, 2))
                key = self.read_rva(str_rva + 2, 2 * length).decode("utf-16-le")
            else:
                key = name
            if target & 0x80000000:
                if len(path) >= 2:
                    raise ValueError("resource tree deeper than three levels")
                self._walk_resources(root, root + (target & 0x7FFFFFFF), path + (key,), found)
            else:
                if len(path) != 2:
                    raise ValueError("resource data above the language level")
                (data_rva, size, _, _) = struct.unpack("<IIII", self.read_rva(root + target, 16))
                found[path + (key,)] = self.read_rva(data_rva, size)

    def resource(self, rtype, name):
        """The data of the one resource of this type and name, any language."""
        hits = [v for (t, n, _), v in self.resources().items() if t == rtype and n == name]
        if len(hits) != 1:
            raise ValueError("%d resources of type %r name %r" % (len(hits), rtype, name))
        return hits[0]
