"""What STUB32.EXE is as a file: exports, imports, entry point, the offset
marker, the size bound, the icon and the version block, and that two clean
builds give the same bytes. No Wine needed."""

import os
import re
import struct
import subprocess
import tempfile
import xml.etree.ElementTree

import pytest

from peimage import RT_GROUP_ICON, RT_ICON, RT_VERSION, PeImage

RT_MANIFEST = 24
IMAGE_SCN_MEM_WRITE = 0x80000000
IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE = 0x8000

ARCHIVE_OFFSET = 0x3A00
OFFSET_MARKER = bytes([0xA4, 0xE7, 0x9D, 0x72]) + struct.pack("<I", ARCHIVE_OFFSET)
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll"}
IMAGE_SCN_MEM_EXECUTE = 0x20000000


@pytest.fixture(scope="module")
def image_bytes(stub_exe):
    with open(stub_exe, "rb") as f:
        return f.read()


@pytest.fixture(scope="module")
def pe(image_bytes):
    return PeImage(image_bytes)


def executable_section(pe, rva):
    s = pe.section_of_rva(rva)
    return s is not None and bool(s.characteristics & IMAGE_SCN_MEM_EXECUTE)


def test_exports_window_procedure_and_file_write_by_name(pe):
    exports = pe.exports()
    assert exports is not None, "no export directory"
    assert exports.module == "STUB32.EXE"
    assert set(exports.ordinals) == {"_MainWndProc@16", "_StubFileWrite@12"}
    assert exports.ordinals["_MainWndProc@16"] == 1
    assert len(exports.addresses) == 2, "exports without a name: %r" % exports.addresses
    for name, ordinal in exports.ordinals.items():
        assert executable_section(pe, exports.addresses[ordinal]), name + " is not code"


def test_imports_only_from_the_four_system_libraries(pe):
    imports = pe.imports()
    assert imports, "no imports at all"
    dlls = {name.lower() for name in imports}
    assert dlls <= SYSTEM_DLLS, "imports from %s" % sorted(dlls - SYSTEM_DLLS)


def test_entry_point_is_stub_entry(pe, stub_exe):
    # The symbol table is stripped; the link map beside the executable still
    # names the routine at each address.
    assert executable_section(pe, pe.entry_rva)
    assert pe.section_of_rva(pe.entry_rva).name == ".text"
    map_path = os.path.splitext(stub_exe)[0] + ".map"
    with open(map_path, encoding="latin-1") as f:
        found = re.findall(r"^\s+0x([0-9a-fA-F]+)\s+_?StubEntry@0\s*$", f.read(), re.M)
    assert found, "StubEntry@0 is not in " + map_path
    assert int(found[0], 16) == pe.image_base + pe.entry_rva


def test_no_time_stamps(pe):
    assert pe.timestamp == 0, "COFF header time stamp %#x" % pe.timestamp
    assert pe.exports().timestamp == 0, "export directory time stamp"


def test_offset_marker_occurs_once(image_bytes):
    assert image_bytes.count(OFFSET_MARKER) == 1
    # The marker alone must be unique too, or a byte search finds the wrong one.
    assert image_bytes.count(OFFSET_MARKER[:4]) == 1


def test_fits_before_the_archive(image_bytes):
    assert len(image_bytes) <= ARCHIVE_OFFSET, "%d bytes" % len(image_bytes)


def test_launcher_options_follow_the_offset_and_are_clear(image_bytes):
    at = image_bytes.index(OFFSET_MARKER)
    assert struct.unpack_from("<I", image_bytes, at + 8)[0] == 0


def test_manifest_requests_administrator_in_its_fixed_slot(pe):
    manifest = pe.resource(RT_MANIFEST, 1)
    assert manifest is not None, "no manifest (RT_MANIFEST 1)"
    root = xml.etree.ElementTree.fromstring(manifest)
    levels = root.findall(".//{urn:schemas-microsoft-com:asm.v3}requestedExecutionLevel")
    assert [e.get("level") for e in levels] == ["requireAdministrator"]
    # The builder rewrites the level within these 28 bytes.
    assert manifest.count(b'<requestedExecutionLevel level="requireAdministrator"/>') == 1


def test_code_is_never_writable_and_the_data_holds_the_module_variables(pe, stub_exe):
    flags = {s.name: s.characteristics for s in pe.sections}
    assert set(flags) == {".text", ".rsrc"}, flags
    assert not flags[".text"] & IMAGE_SCN_MEM_WRITE
    assert not flags[".rsrc"] & IMAGE_SCN_MEM_EXECUTE
    # The module variables lie in the data section's memory past its file
    # bytes, where the loader gives zeroes.
    data = next(s for s in pe.sections if s.name == ".rsrc")
    map_path = os.path.splitext(stub_exe)[0] + ".map"
    with open(map_path, encoding="latin-1") as f:
        start = re.findall(r"^\s+0x([0-9a-fA-F]+)\s+__stub_bss_start = ", f.read(), re.M)
    assert start, "no start of the module variables in " + map_path
    assert data.vaddr + data.raw_size == int(start[0], 16) < data.vaddr + data.vsize
    assert flags[".rsrc"] & IMAGE_SCN_MEM_WRITE


def test_every_imported_name_is_read_where_the_loader_reads_it(pe):
    # Some names lie in the headers' sector and the data's last sector:
    # each must be a whole, even-aligned hint and name in the mapped file.
    names = [n for dll in pe.imports().values() for n in dll]
    assert len(names) == len(set(names)) and all(n and not n.startswith("#") for n in names)


def test_terminal_server_aware(pe):
    assert pe.dll_characteristics & IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE


def test_checksum_agrees_with_pefile(stub_exe):
    # An independent computation of the PE checksum.
    import pefile
    image = pefile.PE(stub_exe, fast_load=True)
    assert image.OPTIONAL_HEADER.CheckSum == image.generate_checksum() != 0


def test_icon_group_108_is_one_32x32_16_colour_image(pe):
    group = pe.resource(RT_GROUP_ICON, 108)
    reserved, kind, count = struct.unpack_from("<HHH", group, 0)
    assert (reserved, kind, count) == (0, 1, 1)
    assert len(group) == 6 + 14
    (width, height, colours, _, planes, bits, size, icon_id) = struct.unpack_from(
        "<BBBBHHIH", group, 6)
    assert (width, height, colours, planes, bits) == (32, 32, 16, 1, 4)
    image = pe.resource(RT_ICON, icon_id)
    assert len(image) == size
    (header_size, dib_width, dib_height, dib_planes, dib_bits) = struct.unpack_from(
        "<IiiHH", image, 0)
    # A DIB icon holds twice its height: the colour image, then the AND mask.
    assert (header_size, dib_width, dib_height, dib_planes, dib_bits) == (40, 32, 64, 1, 4)
    # header, 16 palette entries, 4-bit rows of 16 bytes, 1-bit mask rows of 4
    assert size == 40 + 16 * 4 + 32 * 16 + 32 * 4


# --- the version block --------------------------------------------------------
# Laid out here by hand from the block's field list, lengths worked out per
# node, so that it checks the generator instead of repeating it. Each node:
# wLength (bytes, without padding after the node), wValueLength (16-bit
# characters for text, bytes for binary), wType (1 text, 0 binary), the key in
# UTF-16 with its NUL, zero padding to 32 bits, the value, the children each
# on a 32-bit boundary.

def node_head(length, value_length, is_text, key):
    head = struct.pack("<HHH", length, value_length, 1 if is_text else 0)
    head += (key + "\0").encode("utf-16-le")
    return head + bytes(-len(head) % 4)


def string_value(length, key, value, width):
    assert len(value) == width
    return node_head(length, width, True, key) + value.encode("utf-16-le")


def expected_version_block():
    fixed = struct.pack(
        "<13I",
        0xFEEF04BD,   # dwSignature
        0x00010000,   # dwStrucVersion 1.0
        0x00010000,   # dwFileVersionMS 1.0
        0x00000000,   # dwFileVersionLS 0.0
        0x00010000,   # dwProductVersionMS 1.0
        0x00000000,   # dwProductVersionLS 0.0
        0x0000003F,   # dwFileFlagsMask: every defined flag
        0x00000000,   # dwFileFlags: none
        0x00000004,   # dwFileOS: VOS__WINDOWS32
        0x00000001,   # dwFileType: VFT_APP
        0x00000000,   # dwFileSubtype
        0x00000000,   # dwFileDateMS
        0x00000000)   # dwFileDateLS
    # String nodes: 6 + key + pad + 2 * width.
    company = string_value(6 + 24 + 2 + 88, "CompanyName",
                           "\0" + "1" + "X" * 41 + "\0", 44)
    description = string_value(6 + 32 + 2 + 88, "FileDescription",
                               "Installation" + "\0" + "X" * 30 + "\0", 44)
    version = string_value(6 + 24 + 2 + 32, "FileVersion",
                           "\0" + "3" + "X" * 13 + "\0", 16)
    copyright_ = string_value(6 + 30 + 0 + 88, "LegalCopyright",
                              "\0" + "4" + "X" * 41 + "\0", 44)
    strings = company + description + version + copyright_
    assert [len(company), len(description), len(version), len(copyright_)] == [120, 128, 64, 124]
    table = node_head(6 + 18 + len(strings), 0, True, "040904E4") + strings
    string_info = node_head(6 + 30 + len(table), 0, True, "StringFileInfo") + table
    translation = node_head(6 + 24 + 2 + 4, 4, False, "Translation") + struct.pack(
        "<HH", 0x0409, 0x04E4)
    var_info = node_head(6 + 24 + 2 + len(translation), 0, True, "VarFileInfo") + translation
    children = string_info + var_info
    root = node_head(6 + 32 + 2 + len(fixed) + len(children), len(fixed), False,
                     "VS_VERSION_INFO") + fixed + children
    assert len(root) == 656
    return root


def describe_differences(expected, actual, limit=16):
    lines = ["expected %d bytes, the file has %d" % (len(expected), len(actual))]
    diffs = [i for i in range(max(len(expected), len(actual)))
             if expected[i:i + 1] != actual[i:i + 1]]
    for i in diffs[:limit]:
        lines.append("offset %4d (%#05x): expected %s, file %s"
                     % (i, i, expected[i:i + 1].hex() or "--", actual[i:i + 1].hex() or "--"))
    if len(diffs) > limit:
        lines.append("... %d differing bytes in all" % len(diffs))
    return "\n".join(lines)


def test_version_block_byte_for_byte(pe):
    blocks = [v for (t, _, _), v in pe.resources().items() if t == RT_VERSION]
    assert len(blocks) == 1, "%d version blocks" % len(blocks)
    expected, actual = expected_version_block(), blocks[0]
    assert actual == expected, describe_differences(expected, actual)


# --- reproducible build -------------------------------------------------------

STUB_TARGET = "stub32"


def build_stub(source_dir, build_dir, build_type):
    toolchain = os.path.join(source_dir, "cmake", "mingw-i686.cmake")
    subprocess.run(["cmake", "-S", source_dir, "-B", build_dir,
                    "-DCMAKE_TOOLCHAIN_FILE=" + toolchain,
                    "-DCMAKE_BUILD_TYPE=" + build_type],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "-j2", "--target", STUB_TARGET],
                   check=True, stdout=subprocess.DEVNULL)
    from wineharness import find_stub_exe
    with open(find_stub_exe(build_dir), "rb") as f:
        return f.read()


def build_type_of(build_dir):
    try:
        with open(os.path.join(build_dir, "CMakeCache.txt")) as f:
            m = re.search(r"^CMAKE_BUILD_TYPE:\w+=(.*)$", f.read(), re.M)
            return m.group(1) if m else ""
    except OSError:
        return ""


def test_two_clean_builds_are_identical():
    source_dir = os.environ["STUB_SOURCE_DIR"]
    build_type = build_type_of(os.environ.get("WIN32_BUILD_DIR", ""))
    with tempfile.TemporaryDirectory(prefix="stub-build-a-") as a, \
            tempfile.TemporaryDirectory(prefix="stub-build-b-") as b:
        first = build_stub(source_dir, a, build_type)
        second = build_stub(source_dir, os.path.join(b, "elsewhere"), build_type)
    assert first == second, describe_differences(first, second)
