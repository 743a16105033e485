/* The fast loop of DecodeCodesFast for 32-bit x86, written out by hand.

   What the C loop in fast_codes.cpp does symbol by symbol, this does with the
   bit state in registers: GCC at -Oz kept the bit buffer, its count and the
   input pointer in the stack frame, so every symbol went through memory on
   its critical path. The rules are those of fast_codes.cpp (DecodeSymbol,
   FastCopy), which stays the definition and the loop of 64-bit builds.

   int FastLoop(FastLoopState *p)   (cdecl; FastLoopState in fast_codes.cpp)
     Decodes literals and .Llength/distance pairs until one of them is not
     for this loop. Returns 0 when it stopped before a symbol (the state
     in *p is the one after that symbol's refill: the caller's next step
     is FastToSlow), or 1 after a .Llength/distance pair whose copy is
     CopyMatch's (its source wraps around the window's end or meets the
     bytes being written): the state is after the pair, and p->len and
     p->dist say what to copy.

   Registers in the loop:
     ebx  the bit buffer (bb): ebp valid bits, the next bit in bit 0; the
          bits above ebp are the first bits of the bytes at esi, or 0.
     ebp  the count of valid bits (nb)
     esi  the next input byte not counted in ebp (pIn)
     edi  the next window byte to write (pWindow + w)
     eax, ecx, edx  scratch; cl is every shift's count.
   The refill reads 4 bytes at esi and adds whole bytes up to at least 24
   valid bits, as Refill in fast_codes.cpp. */

#if defined(__MINGW32__) || defined(_WIN32)
#define SYMBOL(name) _##name
#else
#define SYMBOL(name) name
#endif

/* FastLoopState, as in fast_codes.cpp. */
#define STATE_BB        0
#define STATE_NB        4
#define STATE_IN        8
#define STATE_OUT       12
#define STATE_IN_LIMIT  16
#define STATE_OUT_LIMIT 20
#define STATE_LIT       24
#define STATE_LIT_MASK  28
#define STATE_DIST      32
#define STATE_DIST_MASK 36
#define STATE_WINDOW    40
#define STATE_LEN       44
#define STATE_DIST_OUT  48

/* DecodeEntry: pSubTable, wValue, cBits, bOp. */
#define ENTRY_SUB   0
#define ENTRY_VALUE 4
#define ENTRY_BITS  6
#define ENTRY_OP    7
#define BOP_END_OF_BLOCK_LIMIT 13   /* above: the end-of-block code */
#define BOP_LITERAL 16
#define BOP_INVALID 99

#define WINDOW_SIZE 0x8000

/* The frame, pushed from the state: the loop's constants, then the bit
   state at the current symbol's start, put back when the symbol is left to
   the slow loop. */
#define SAVED_IN   0
#define SAVED_NB   4
#define SAVED_BB   8
#define WINDOW     12
#define DIST_MASK  16
#define DIST       20
#define LIT_MASK   24
#define LIT        28
#define OUT_LIMIT  32
#define IN_LIMIT   36
#define FRAME      40
#define ARG        (FRAME + 20)   /* past the frame, 4 saved registers, the return address */

/* bb |= 4 bytes at esi << nb; esi += (31 - nb) / 8; nb |= 24. With nb at
   most 31, 31 - nb is nb ^ 31. */
.macro REFILL
    movl (%esi), %eax
    movl %ebp, %ecx
    shll %cl, %eax
    orl %eax, %ebx
    xorl $31, %ecx
    shrl $3, %ecx
    addl %ecx, %esi
    orl $24, %ebp
.endm

/* Drops the cl bits of the entry just taken. */
.macro DROP_CL
    shrl %cl, %ebx
    subl %ecx, %ebp
.endm

/* Takes eax (0 to 13) extra bits: their value in eax. */
.macro TAKE_EXTRA
    movl %eax, %ecx
    movl %ebx, %eax
    andl SYMBOL(aLowMask)(,%ecx,4), %eax
    DROP_CL
.endm

    .text
    .globl SYMBOL(FastLoop)
SYMBOL(FastLoop):
    pushl %ebp
    pushl %edi
    pushl %esi
    pushl %ebx
    movl 20(%esp), %edx
    pushl STATE_IN_LIMIT(%edx)
    pushl STATE_OUT_LIMIT(%edx)
    pushl STATE_LIT(%edx)
    pushl STATE_LIT_MASK(%edx)
    pushl STATE_DIST(%edx)
    pushl STATE_DIST_MASK(%edx)
    pushl STATE_WINDOW(%edx)
    subl $12, %esp
    movl STATE_BB(%edx), %ebx
    movl STATE_NB(%edx), %ebp
    movl STATE_IN(%edx), %esi
    movl STATE_OUT(%edx), %edi

.Lnext_symbol:
    REFILL
    cmpl IN_LIMIT(%esp), %esi
    ja .Lstop
    cmpl OUT_LIMIT(%esp), %edi
    ja .Lstop
    movl %ebx, SAVED_BB(%esp)
    movl %ebp, SAVED_NB(%esp)
    movl %esi, SAVED_IN(%esp)

    /* The .Lliteral/.Llength code. */
    movl %ebx, %eax
    andl LIT_MASK(%esp), %eax
    movl LIT(%esp), %edx
    leal (%edx,%eax,8), %edx
    movzbl ENTRY_BITS(%edx), %ecx
    DROP_CL
    movzbl ENTRY_OP(%edx), %eax
    cmpl $BOP_LITERAL, %eax
    jne .Lnot_literal
.Lliteral:
    movb ENTRY_VALUE(%edx), %al
    movb %al, (%edi)
    incl %edi
    jmp .Lnext_symbol

.Lnot_literal:
    jb .Llength
    call .Lfollow_link
    ja .Lleave_symbol
    je .Lliteral

.Llength:
    /* eax: the .Llength's extra bits, or the end-of-block code. */
    cmpl $BOP_END_OF_BLOCK_LIMIT, %eax
    ja .Lleave_symbol
    movzwl ENTRY_VALUE(%edx), %edx
    TAKE_EXTRA
    addl %eax, %edx
    movl ARG(%esp), %eax
    movl %edx, STATE_LEN(%eax)
    cmpl $16, %ebp          /* a distance lookup may look at 16 bits */
    jae 1f
    REFILL
1:
    /* The distance code. */
    movl %ebx, %eax
    andl DIST_MASK(%esp), %eax
    movl DIST(%esp), %edx
    leal (%edx,%eax,8), %edx
    movzbl ENTRY_BITS(%edx), %ecx
    DROP_CL
    movzbl ENTRY_OP(%edx), %eax
    cmpl $BOP_LITERAL, %eax
    jbe 2f
    call .Lfollow_link
    ja .Lleave_symbol
2:
    cmpl %eax, %ebp         /* its extra bits, up to 13 */
    jae 3f
    pushl %eax
    REFILL
    popl %eax
3:
    movzwl ENTRY_VALUE(%edx), %edx
    TAKE_EXTRA
    addl %eax, %edx         /* edx: the distance */

    /* The copy: its source is edi - edx, or the window's end for older
       output that lies whole before the window's end and apart from the
       bytes being written; otherwise it is CopyMatch's. */
    movl ARG(%esp), %ecx
    movl STATE_LEN(%ecx), %ecx
    movl %edi, %eax
    subl WINDOW(%esp), %eax /* w */
    cmpl %eax, %edx
    jbe 4f
    negl %eax
    addl %edx, %eax         /* dist - w */
    cmpl %ecx, %eax
    jb .Lcopy_match
    leal (%edx,%ecx), %eax
    cmpl $WINDOW_SIZE, %eax
    ja .Lcopy_match
    movl %edi, %eax
    subl %edx, %eax
    addl $WINDOW_SIZE, %eax
    jmp 5f
4:
    movl %edi, %eax
    subl %edx, %eax
5:
    /* eax: source, ecx: .Llength (3 to 258), edx: distance; esi is lent. */
    pushl %esi
    movl %eax, %esi
    cmpl $4, %ecx
    jb .Lcopy_bytes
    cmpl $4, %edx
    jae .Lcopy_chunks
    /* A repeat shorter than a chunk: its first 4 bytes one by one, then
       chunks from a multiple of the period that is at least 4 bytes back
       (4, or 6 for a period of 3), which those bytes reach. */
    movb (%esi), %al
    movb %al, (%edi)
    movb 1(%esi), %al
    movb %al, 1(%edi)
    movb 2(%esi), %al
    movb %al, 2(%edi)
    movb 3(%esi), %al
    movb %al, 3(%edi)
    addl $4, %edi
    subl $4, %ecx
    cmpl $3, %edx
    movl $4, %edx
    jne 6f
    movl $6, %edx
6:
    movl %edi, %esi
    subl %edx, %esi
    cmpl $4, %ecx
    jb .Lcopy_bytes
.Lcopy_chunks:
    /* Chunks of 4 bytes while more than 4 remain, then the last 4 bytes,
       which may overlap the chunk before with the values it wrote. */
    subl $4, %ecx
    jbe 8f
7:
    movl (%esi), %eax
    movl %eax, (%edi)
    addl $4, %esi
    addl $4, %edi
    subl $4, %ecx
    ja 7b
8:
    movl (%esi,%ecx), %eax
    movl %eax, (%edi,%ecx)
    leal 4(%edi,%ecx), %edi
    popl %esi
    jmp .Lnext_symbol
.Lcopy_bytes:
    testl %ecx, %ecx
    jz 10f
9:
    movb (%esi), %al
    movb %al, (%edi)
    incl %esi
    incl %edi
    decl %ecx
    jnz 9b
10:
    popl %esi
    jmp .Lnext_symbol

/* The entry of a link's sub-table for the next bits, in edx, its bits
   dropped; eax holds the link's bOp and the link's own bits are dropped.
   Returns the flags of comparing the entry's bOp (in eax) with a .Lliteral's:
   above for an invalid code, a pattern without a symbol or a second link,
   which the caller leaves to the slow loop (its bits are then not all
   dropped, and need not be). */
.Lfollow_link:
    cmpl $BOP_INVALID, %eax
    jae 11f
    movl ENTRY_SUB(%edx), %edx
    movl SYMBOL(aLowMask)-4*BOP_LITERAL(,%eax,4), %eax
    andl %ebx, %eax
    leal (%edx,%eax,8), %edx
    movzbl ENTRY_OP(%edx), %eax
    cmpl $BOP_LITERAL, %eax
    ja 11f
    movzbl ENTRY_BITS(%edx), %ecx
    DROP_CL
11:
    cmpl $BOP_LITERAL, %eax
    ret

.Lcopy_match:
    movl ARG(%esp), %eax
    movl %edx, STATE_DIST_OUT(%eax)
    movl $1, %eax
    jmp .Ldone

.Lleave_symbol:
    movl SAVED_BB(%esp), %ebx
    movl SAVED_NB(%esp), %ebp
    movl SAVED_IN(%esp), %esi
.Lstop:
    xorl %eax, %eax
.Ldone:
    movl ARG(%esp), %edx
    movl %ebx, STATE_BB(%edx)
    movl %ebp, STATE_NB(%edx)
    movl %esi, STATE_IN(%edx)
    movl %edi, STATE_OUT(%edx)
    addl $FRAME, %esp
    popl %ebx
    popl %esi
    popl %edi
    popl %ebp
    ret

#if defined(__ELF__)
    .section .note.GNU-stack, "", @progbits    /* no executable stack */
#endif
