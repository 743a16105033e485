/* Section layout of STUB32.EXE.

   The archive begins at file offset 0x3A00, so the launcher must end before
   it, and in a PE file every section with contents is padded to 512 bytes.
   The launcher therefore has two sections, and one section header less
   leaves the headers' sector room for imported names (pack_headers.py):
   - .text: code, constants and the import tables. The loader unprotects the
     import address table while it binds the imports.
   - .edata, renamed .rsrc by pack_headers.py: the export directory, which
     the linker makes from stub32.def; the resources (the icon, the version
     block and the manifest); the import tables' library names (.idata$7);
     a few constants; then, from a file sector's start, the module
     variables, which pack_headers.py leaves out of the file. The linker
     writes the export directory's own addresses for the start of a section
     named .edata, so it comes first; it records resources only for a
     section named .rsrc, so pack_headers.py records the resource directory,
     and the export directory's exact size, from the symbols around them in
     the link map.
   The linker records the import directory from the symbols .idata$2 to
   .idata$6; they are defined here as image-relative addresses because the
   import tables are not in a section named .idata. */
OUTPUT_FORMAT(pei-i386)
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .text __image_base__ + __section_alignment__ :
  {
    *(.text)
    *(SORT(.text$*))
    *(.text.*)
    *(.rdata)
    *(SORT(.rdata$*))
    . = ALIGN(4);
    ".idata$2" = ABSOLUTE(. - __image_base__);
    KEEP (SORT(*)(.idata$2))
    KEEP (SORT(*)(.idata$3))
    /* These zeroes mark the end of the import list. */
    LONG (0); LONG (0); LONG (0); LONG (0); LONG (0);
    ".idata$5" = ABSOLUTE(. - __image_base__);
    KEEP (SORT(*)(.idata$5))
    /* The imported names end the code section once the lookup tables are
       cut: pack_headers.py moves as many of the last ones as fit into the
       room the headers' sector and the data's last sector leave. */
    ".idata$6" = ABSOLUTE(. - __image_base__);
    KEEP (SORT(*)(.idata$6))
    /* The import lookup tables come last so that pack_headers.py can cut
       them off: they are copies of the import address table, which the
       loader reads instead when a descriptor names no lookup table. */
    __stub_lookup_start = ABSOLUTE(. - __image_base__);
    ".idata$4" = ABSOLUTE(. - __image_base__);
    KEEP (SORT(*)(.idata$4))
    __stub_lookup_end = ABSOLUTE(. - __image_base__);
  }
  .edata BLOCK(__section_alignment__) :
  {
    __stub_exports_start = ABSOLUTE(. - __image_base__);
    *(.edata)
    __stub_exports_end = ABSOLUTE(. - __image_base__);
    . = ALIGN(4);
    __stub_resources_start = ABSOLUTE(. - __image_base__);
    KEEP (*(.rsrc))
    KEEP (*(.rsrc$*))
    __stub_resources_end = ABSOLUTE(. - __image_base__);
    . = ALIGN(4);
    KEEP (SORT(*)(.idata$7))
    /* Constants placed here (STUB_FAR_CONSTANT) to balance the two sections'
       sectors. */
    *(.far_constants)
    /* The module variables follow in the same section, from the start of a
       file sector: pack_headers.py ends the section's file bytes there, and
       the loader gives the rest of its memory zeroed. */
    __stub_data_end = ABSOLUTE(. - __image_base__);
    . = ALIGN(0x200);
    __stub_bss_start = ABSOLUTE(. - __image_base__);
    *(.bss)
    *(COMMON)
  }
  /* Initialised writable data would need a section of its own: the link
     fails instead. The empty section is left out of the file. */
  .data BLOCK(__section_alignment__) :
  {
    *(.data)
    *(.data$*)
  }
  ASSERT(SIZEOF(.data) == 0, "STUB32.EXE must not have initialised writable data")
  /DISCARD/ :
  {
    *(.reloc)
    *(.debug*)
    *(.drectve)
    *(.note.GNU-stack)
    *(.gnu.lto_*)
    *(.eh_frame*)
  }
}
