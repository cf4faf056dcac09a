// The naming rules of a generated include, and the assembler's reserved
// words, gathered from its documentation: the instructions it assembles, its
// registers, directives, operators, the attributes and option words of its
// directives. Words that start with "." or "@" or hold "?" are left out: a
// generated name is made of letters, digits and "_" only, so it never equals
// one of them.
#include "protoconv/gennames.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

namespace {

// Each group is one text with blanks between its words, joined from adjacent literals, so every
// continued line needs its trailing blank or two words would fuse into one. Words must be upper
// case because the table is sorted by plain bytes but searched with folded letters. Order and
// repeated words don't matter, since MakeReservedTable sorts them and drops repeats.
const char *const kReservedGroups[] = {
    // Registers.
    "AL AH AX EAX BL BH BX EBX CL CH CX ECX DL DH DX EDX SI ESI DI EDI BP EBP SP ESP RAX RBX RCX RDX RSI RDI "
    "RBP RSP RIP SIL DIL BPL SPL R8 R9 R10 R11 R12 R13 R14 R15 R8D R9D R10D R11D R12D R13D R14D R15D R8W R9W "
    "R10W R11W R12W R13W R14W R15W R8B R9B R10B R11B R12B R13B R14B R15B CS DS ES FS GS SS CR0 CR2 CR3 CR4 "
    "CR8 DR0 DR1 DR2 DR3 DR6 DR7 TR3 TR4 TR5 TR6 TR7 ST MM0 MM1 MM2 MM3 MM4 MM5 MM6 MM7 XMM0 XMM1 XMM2 XMM3 "
    "XMM4 XMM5 XMM6 XMM7 XMM8 XMM9 XMM10 XMM11 XMM12 XMM13 XMM14 XMM15 YMM0 YMM1 YMM2 YMM3 YMM4 YMM5 YMM6 "
    "YMM7 YMM8 YMM9 YMM10 YMM11 YMM12 YMM13 YMM14 YMM15 ZMM0 ZMM1 ZMM2 ZMM3 ZMM4 ZMM5 ZMM6 ZMM7 ZMM8 ZMM9 "
    "ZMM10 ZMM11 ZMM12 ZMM13 ZMM14 ZMM15 ZMM16 ZMM17 ZMM18 ZMM19 ZMM20 ZMM21 ZMM22 ZMM23 ZMM24 ZMM25 ZMM26 "
    "ZMM27 ZMM28 ZMM29 ZMM30 ZMM31 XMM16 XMM17 XMM18 XMM19 XMM20 XMM21 XMM22 XMM23 XMM24 XMM25 XMM26 XMM27 "
    "XMM28 XMM29 XMM30 XMM31 YMM16 YMM17 YMM18 YMM19 YMM20 YMM21 YMM22 YMM23 YMM24 YMM25 YMM26 YMM27 YMM28 "
    "YMM29 YMM30 YMM31 K0 K1 K2 K3 K4 K5 K6 K7",
    // Directives.
    "ALIAS ALIGN ASSUME BYTE CATSTR COMM COMMENT DB DD DF DQ DT DW DWORD ECHO ELSE ELSEIF ELSEIF1 ELSEIF2 "
    "ELSEIFB ELSEIFDEF ELSEIFDIF ELSEIFDIFI ELSEIFE ELSEIFIDN ELSEIFIDNI ELSEIFNB ELSEIFNDEF END ENDIF ENDM "
    "ENDP ENDS EQU EVEN EXITM EXTERN EXTERNDEF EXTRN FOR FORC FWORD GOTO GROUP IF IF1 IF2 IFB IFDEF IFDIF "
    "IFDIFI IFE IFIDN IFIDNI IFNB IFNDEF INCLUDE INCLUDELIB INSTR INVOKE IRP IRPC LABEL LOCAL MACRO MMWORD "
    "NAME OPTION ORG OWORD PAGE POPCONTEXT PROC PROTO PUBLIC PURGE PUSHCONTEXT QWORD REAL4 REAL8 REAL10 "
    "RECORD REPEAT REPT SBYTE SDWORD SEGMENT SIZESTR SQWORD STRUC STRUCT SUBSTR SUBTITLE SUBTTL SWORD TBYTE "
    "TEXTEQU TITLE TYPEDEF UNION WHILE WORD XMMWORD YMMWORD ZMMWORD",
    // Operators.
    "ABS ADDR AND DUP EQ GE GT HIGH HIGH32 HIGHWORD IMAGEREL LE LENGTH LENGTHOF LOW LOW32 LOWWORD LROFFSET LT "
    "MASK MOD NE NOT OFFSET OPATTR OR PTR SECTIONREL SEG SHL SHORT SHR SIZE SIZEOF THIS TYPE WIDTH XOR",
    // Attributes and option words.
    "AT BASIC C CASEMAP COMMON COMPACT DOTNAME EMULATOR EPILOGUE EXPORT EXPR16 EXPR32 FAR FAR16 FAR32 "
    "FARSTACK FASTCALL FLAT FORCEFRAME FORTRAN FRAME HUGE LANGUAGE LARGE LJMP LOADDS M510 MEDIUM MEMORY NEAR "
    "NEAR16 NEAR32 NEARSTACK NODOTNAME NOEMULATOR NOKEYWORD NOLJMP NOM510 NONE NONUNIQUE NOOLDMACROS "
    "NOOLDSTRUCTS NOREADONLY NOSCOPED NOSIGNEXTEND NOTHING NOTPUBLIC OLDMACROS OLDSTRUCTS OS_DOS OS_OS2 PARA "
    "PASCAL PRIVATE PROLOGUE READONLY REQ SCOPED SETIF2 SMALL STACK STDCALL SYSCALL TINY USE16 USE32 USE64 "
    "USES VARARG VECTORCALL PROLOGUEDEF EPILOGUEDEF",
    // Instructions: general purpose.
    "AAA AAD AAM AAS ADC ADCX ADD ADOX ANDN ARPL BEXTR BLSI BLSMSK BLSR BOUND BSF BSR BSWAP BT BTC BTR BTS "
    "BZHI CALL CBW CDQ CDQE CLAC CLC CLD CLFLUSH CLFLUSHOPT CLI CLTS CLWB CMC CMOVA CMOVAE CMOVB CMOVBE CMOVC "
    "CMOVE CMOVG CMOVGE CMOVL CMOVLE CMOVNA CMOVNAE CMOVNB CMOVNBE CMOVNC CMOVNE CMOVNG CMOVNGE CMOVNL "
    "CMOVNLE CMOVNO CMOVNP CMOVNS CMOVNZ CMOVO CMOVP CMOVPE CMOVPO CMOVS CMOVZ CMP CMPS CMPSB CMPSD CMPSQ "
    "CMPSW CMPXCHG CMPXCHG8B CMPXCHG16B CPUID CQO CRC32 CWD CWDE DAA DAS DEC DIV ENTER ENTERD ENTERW HLT IDIV "
    "IMUL IN INC INS INSB INSD INSW INT INT1 INT3 INTO INVD INVLPG INVPCID IRET IRETD IRETDF IRETF IRETQ "
    "IRETW JA JAE JB JBE JC JCXZ JE JECXZ JG JGE JL JLE JMP JNA JNAE JNB JNBE JNC JNE JNG JNGE JNL JNLE JNO "
    "JNP JNS JNZ JO JP JPE JPO JRCXZ JS JZ LAHF LAR LDS LEA LEAVE LEAVED LEAVEW LES LFENCE LFS LGDT LGS LIDT "
    "LLDT LMSW LOCK LODS LODSB LODSD LODSQ LODSW LOOP LOOPD LOOPE LOOPED LOOPEW LOOPNE LOOPNED LOOPNEW LOOPNZ "
    "LOOPNZD LOOPNZW LOOPW LOOPZ LOOPZD LOOPZW LSL LSS LTR LZCNT MFENCE MONITOR MOV MOVBE MOVS MOVSB MOVSD "
    "MOVSQ MOVSW MOVSX MOVSXD MOVZX MUL MULX MWAIT NEG NOP OUT OUTS OUTSB OUTSD OUTSW PAUSE PDEP PEXT POP "
    "POPA POPAD POPAW POPCNT POPF POPFD POPFQ POPFW PREFETCH PREFETCHNTA PREFETCHT0 PREFETCHT1 PREFETCHT2 "
    "PREFETCHW PUSH PUSHA PUSHAD PUSHAW PUSHD PUSHF PUSHFD PUSHFQ PUSHFW PUSHW RCL RCR RDFSBASE RDGSBASE "
    "RDMSR RDPID RDPMC RDRAND RDSEED RDTSC RDTSCP REP REPE REPNE REPNZ REPZ RET RETD RETF RETN RETW ROL ROR "
    "RORX RSM SAHF SAL SAR SARX SBB SCAS SCASB SCASD SCASQ SCASW SETA SETAE SETB SETBE SETC SETE SETG SETGE "
    "SETL SETLE SETNA SETNAE SETNB SETNBE SETNC SETNE SETNG SETNGE SETNL SETNLE SETNO SETNP SETNS SETNZ SETO "
    "SETP SETPE SETPO SETS SETZ SFENCE SGDT SHLD SHLX SHRD SHRX SIDT SLDT SMSW STAC STC STD STI STOS STOSB "
    "STOSD STOSQ STOSW STR SUB SWAPGS SYSENTER SYSEXIT SYSRET TEST TZCNT UD2 VERR VERW WAIT WBINVD WRFSBASE "
    "WRGSBASE WRMSR XABORT XADD XBEGIN XCHG XEND XGETBV XLAT XLATB XRSTOR XRSTORS XSAVE XSAVEC XSAVEOPT "
    "XSAVES XSETBV XTEST",
    // Instructions: x87.
    "F2XM1 FABS FADD FADDP FBLD FBSTP FCHS FCLEX FCMOVB FCMOVBE FCMOVE FCMOVNB FCMOVNBE FCMOVNE FCMOVNU "
    "FCMOVU FCOM FCOMI FCOMIP FCOMP FCOMPP FCOS FDECSTP FDISI FDIV FDIVP FDIVR FDIVRP FENI FFREE FIADD FICOM "
    "FICOMP FIDIV FIDIVR FILD FIMUL FINCSTP FINIT FIST FISTP FISTTP FISUB FISUBR FLD FLD1 FLDCW FLDENV "
    "FLDENVD FLDENVW FLDL2E FLDL2T FLDLG2 FLDLN2 FLDPI FLDZ FMUL FMULP FNCLEX FNDISI FNENI FNINIT FNOP FNSAVE "
    "FNSAVED FNSAVEW FNSTCW FNSTENV FNSTENVD FNSTENVW FNSTSW FPATAN FPREM FPREM1 FPTAN FRNDINT FRSTOR FRSTORD "
    "FRSTORW FSAVE FSAVED FSAVEW FSCALE FSETPM FSIN FSINCOS FSQRT FST FSTCW FSTENV FSTENVD FSTENVW FSTP FSTSW "
    "FSUB FSUBP FSUBR FSUBRP FTST FUCOM FUCOMI FUCOMIP FUCOMP FUCOMPP FWAIT FXAM FXCH FXRSTOR FXSAVE FXTRACT "
    "FYL2X FYL2XP1",
    // Instructions: MMX, SSE to SSE4.2, AES, SHA.
    "ADDPD ADDPS ADDSD ADDSS ADDSUBPD ADDSUBPS AESDEC AESDECLAST AESENC AESENCLAST AESIMC AESKEYGENASSIST "
    "ANDNPD ANDNPS ANDPD ANDPS BLENDPD BLENDPS BLENDVPD BLENDVPS CMPEQPD CMPEQPS CMPEQSD CMPEQSS CMPLEPD "
    "CMPLEPS CMPLESD CMPLESS CMPLTPD CMPLTPS CMPLTSD CMPLTSS CMPNEQPD CMPNEQPS CMPNEQSD CMPNEQSS CMPNLEPD "
    "CMPNLEPS CMPNLESD CMPNLESS CMPNLTPD CMPNLTPS CMPNLTSD CMPNLTSS CMPORDPD CMPORDPS CMPORDSD CMPORDSS CMPPD "
    "CMPPS CMPSS CMPUNORDPD CMPUNORDPS CMPUNORDSD CMPUNORDSS COMISD COMISS CVTDQ2PD CVTDQ2PS CVTPD2DQ "
    "CVTPD2PI CVTPD2PS CVTPI2PD CVTPI2PS CVTPS2DQ CVTPS2PD CVTPS2PI CVTSD2SI CVTSD2SS CVTSI2SD CVTSI2SS "
    "CVTSS2SD CVTSS2SI CVTTPD2DQ CVTTPD2PI CVTTPS2DQ CVTTPS2PI CVTTSD2SI CVTTSS2SI DIVPD DIVPS DIVSD DIVSS "
    "DPPD DPPS EMMS EXTRACTPS FEMMS HADDPD HADDPS HSUBPD HSUBPS INSERTPS LDDQU LDMXCSR MASKMOVDQU MASKMOVQ "
    "MAXPD MAXPS MAXSD MAXSS MINPD MINPS MINSD MINSS MOVAPD MOVAPS MOVD MOVDDUP MOVDQ2Q MOVDQA MOVDQU MOVHLPS "
    "MOVHPD MOVHPS MOVLHPS MOVLPD MOVLPS MOVMSKPD MOVMSKPS MOVNTDQ MOVNTDQA MOVNTI MOVNTPD MOVNTPS MOVNTQ "
    "MOVQ MOVQ2DQ MOVSHDUP MOVSLDUP MOVSS MOVUPD MOVUPS MPSADBW MULPD MULPS MULSD MULSS ORPD ORPS PABSB PABSD "
    "PABSW PACKSSDW PACKSSWB PACKUSDW PACKUSWB PADDB PADDD PADDQ PADDSB PADDSW PADDUSB PADDUSW PADDW PALIGNR "
    "PAND PANDN PAVGB PAVGW PBLENDVB PBLENDW PCLMULQDQ PCMPEQB PCMPEQD PCMPEQQ PCMPEQW PCMPESTRI PCMPESTRM "
    "PCMPGTB PCMPGTD PCMPGTQ PCMPGTW PCMPISTRI PCMPISTRM PEXTRB PEXTRD PEXTRQ PEXTRW PHADDD PHADDSW PHADDW "
    "PHMINPOSUW PHSUBD PHSUBSW PHSUBW PINSRB PINSRD PINSRQ PINSRW PMADDUBSW PMADDWD PMAXSB PMAXSD PMAXSW "
    "PMAXUB PMAXUD PMAXUW PMINSB PMINSD PMINSW PMINUB PMINUD PMINUW PMOVMSKB PMOVSXBD PMOVSXBQ PMOVSXBW "
    "PMOVSXDQ PMOVSXWD PMOVSXWQ PMOVZXBD PMOVZXBQ PMOVZXBW PMOVZXDQ PMOVZXWD PMOVZXWQ PMULDQ PMULHRSW PMULHUW "
    "PMULHW PMULLD PMULLW PMULUDQ POR PSADBW PSHUFB PSHUFD PSHUFHW PSHUFLW PSHUFW PSIGNB PSIGND PSIGNW PSLLD "
    "PSLLDQ PSLLQ PSLLW PSRAD PSRAW PSRLD PSRLDQ PSRLQ PSRLW PSUBB PSUBD PSUBQ PSUBSB PSUBSW PSUBUSB PSUBUSW "
    "PSUBW PTEST PUNPCKHBW PUNPCKHDQ PUNPCKHQDQ PUNPCKHWD PUNPCKLBW PUNPCKLDQ PUNPCKLQDQ PUNPCKLWD PXOR RCPPS "
    "RCPSS ROUNDPD ROUNDPS ROUNDSD ROUNDSS RSQRTPS RSQRTSS SHA1MSG1 SHA1MSG2 SHA1NEXTE SHA1RNDS4 SHA256MSG1 "
    "SHA256MSG2 SHA256RNDS2 SHUFPD SHUFPS SQRTPD SQRTPS SQRTSD SQRTSS STMXCSR SUBPD SUBPS SUBSD SUBSS UCOMISD "
    "UCOMISS UNPCKHPD UNPCKHPS UNPCKLPD UNPCKLPS XORPD XORPS",
    // Instructions: AVX, AVX2, FMA (the common ones).
    "VADDPD VADDPS VADDSD VADDSS VANDNPD VANDNPS VANDPD VANDPS VBLENDPD VBLENDPS VBLENDVPD VBLENDVPS "
    "VBROADCASTF128 VBROADCASTI128 VBROADCASTSD VBROADCASTSS VCMPPD VCMPPS VCMPSD VCMPSS VCOMISD VCOMISS "
    "VCVTDQ2PD VCVTDQ2PS VCVTPD2DQ VCVTPD2PS VCVTPH2PS VCVTPS2DQ VCVTPS2PD VCVTPS2PH VCVTSD2SI VCVTSD2SS "
    "VCVTSI2SD VCVTSI2SS VCVTSS2SD VCVTSS2SI VCVTTPD2DQ VCVTTPS2DQ VCVTTSD2SI VCVTTSS2SI VDIVPD VDIVPS VDIVSD "
    "VDIVSS VDPPD VDPPS VEXTRACTF128 VEXTRACTI128 VEXTRACTPS VFMADD132PD VFMADD132PS VFMADD132SD VFMADD132SS "
    "VFMADD213PD VFMADD213PS VFMADD213SD VFMADD213SS VFMADD231PD VFMADD231PS VFMADD231SD VFMADD231SS "
    "VFMSUB132PD VFMSUB132PS VFMSUB213PD VFMSUB213PS VFMSUB231PD VFMSUB231PS VFNMADD132PD VFNMADD132PS "
    "VFNMADD213PD VFNMADD213PS VFNMADD231PD VFNMADD231PS VGATHERDPD VGATHERDPS VGATHERQPD VGATHERQPS VHADDPD "
    "VHADDPS VINSERTF128 VINSERTI128 VINSERTPS VLDDQU VMASKMOVPD VMASKMOVPS VMAXPD VMAXPS VMAXSD VMAXSS "
    "VMINPD VMINPS VMINSD VMINSS VMOVAPD VMOVAPS VMOVD VMOVDDUP VMOVDQA VMOVDQU VMOVHPD VMOVHPS VMOVLPD "
    "VMOVLPS VMOVMSKPD VMOVMSKPS VMOVNTDQ VMOVNTPD VMOVNTPS VMOVQ VMOVSD VMOVSS VMOVUPD VMOVUPS VMULPD VMULPS "
    "VMULSD VMULSS VORPD VORPS VPABSB VPABSD VPABSW VPACKSSDW VPACKSSWB VPACKUSDW VPACKUSWB VPADDB VPADDD "
    "VPADDQ VPADDW VPALIGNR VPAND VPANDN VPAVGB VPAVGW VPBLENDD VPBLENDVB VPBLENDW VPBROADCASTB VPBROADCASTD "
    "VPBROADCASTQ VPBROADCASTW VPCMPEQB VPCMPEQD VPCMPEQQ VPCMPEQW VPCMPGTB VPCMPGTD VPCMPGTQ VPCMPGTW "
    "VPERM2F128 VPERM2I128 VPERMD VPERMILPD VPERMILPS VPERMPD VPERMPS VPERMQ VPEXTRB VPEXTRD VPEXTRQ VPEXTRW "
    "VPGATHERDD VPGATHERDQ VPGATHERQD VPGATHERQQ VPINSRB VPINSRD VPINSRQ VPINSRW VPMADDWD VPMASKMOVD "
    "VPMASKMOVQ VPMAXSD VPMAXUB VPMINSD VPMINUB VPMOVMSKB VPMULDQ VPMULHW VPMULLD VPMULLW VPMULUDQ VPOR "
    "VPSADBW VPSHUFB VPSHUFD VPSHUFHW VPSHUFLW VPSLLD VPSLLDQ VPSLLQ VPSLLVD VPSLLVQ VPSLLW VPSRAD VPSRAVD "
    "VPSRAW VPSRLD VPSRLDQ VPSRLQ VPSRLVD VPSRLVQ VPSRLW VPSUBB VPSUBD VPSUBQ VPSUBW VPTEST VPUNPCKHBW "
    "VPUNPCKHDQ VPUNPCKHQDQ VPUNPCKHWD VPUNPCKLBW VPUNPCKLDQ VPUNPCKLQDQ VPUNPCKLWD VPXOR VRCPPS VRCPSS "
    "VROUNDPD VROUNDPS VROUNDSD VROUNDSS VRSQRTPS VRSQRTSS VSHUFPD VSHUFPS VSQRTPD VSQRTPS VSQRTSD VSQRTSS "
    "VSTMXCSR VLDMXCSR VSUBPD VSUBPS VSUBSD VSUBSS VTESTPD VTESTPS VUCOMISD VUCOMISS VUNPCKHPD VUNPCKHPS "
    "VUNPCKLPD VUNPCKLPS VXORPD VXORPS VZEROALL VZEROUPPER",
    // Instructions: system and virtualization.
    "CLGI GETSEC INVEPT INVLPGA INVVPID LLWPCB SKINIT SLWPCB STGI VMCALL VMCLEAR VMFUNC VMLAUNCH VMLOAD "
    "VMMCALL VMPTRLD VMPTRST VMREAD VMRESUME VMRUN VMSAVE VMWRITE VMXOFF VMXON",
};

// Folds ASCII letters only, without the locale, so the order of the reserved words is the same on
// every machine. Other bytes come back unchanged.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Decides both which bytes survive into a name and where a tag word may start. Bytes above 127,
// such as those of UTF-8 text, count as breaks.
bool IsIdentifierByte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// A strict order that ignores ASCII letter case, as std::lower_bound needs. Bytes are compared as
// unsigned, the way std::string_view compares them, so on upper-case words it agrees with the sort
// in MakeReservedTable.
bool LessFolded(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t k = 0; k < n; ++k) {
        const unsigned char x = static_cast<unsigned char>(Upper(a[k]));
        const unsigned char y = static_cast<unsigned char>(Upper(b[k]));
        if (x != y)
            return x < y;
    }
    // With one a prefix of the other, the shorter comes first: "ADD" before "ADDR".
    return a.size() < b.size();
}

// Splits the groups at blanks into views of the literals themselves. These live as long as the
// program, so no word is copied and the views never dangle.
std::vector<std::string_view> MakeReservedTable() {
    std::vector<std::string_view> words;
    for (const char *group : kReservedGroups) {
        const std::string_view text(group);
        size_t k = 0;
        while (k < text.size()) {
            while (k < text.size() && text[k] == ' ')
                ++k;
            const size_t start = k;
            while (k < text.size() && text[k] != ' ')
                ++k;
            // Blanks at the end of a group leave the start at the text's end; the test keeps that
            // from adding an empty word.
            if (k > start)
                words.push_back(text.substr(start, k - start));
        }
    }
    std::sort(words.begin(), words.end());
    // std::unique drops only equal neighbours, so it has to follow the sort.
    words.erase(std::unique(words.begin(), words.end()), words.end());
    return words;
}

// Pads with zeros to exactly eight digits (0x1a gives "0000001a"). CutToLimit counts on that fixed
// width when it sets nine bytes aside.
std::string Hex8(uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(value));
    return text;
}

// A name over the limit: its first 238 bytes, "_" and the hash.
std::string CutToLimit(const std::string &name, const std::string &decorated) {
    if (name.size() <= kLongestGeneratedName)
        return name;
    // With the limit at 247 this keeps 238 bytes, then "_" and 8 digits, 247 in all. The hash is
    // of the decorated symbol, not of the name, so two long names with the same first 238 bytes
    // still come out different unless their hashes collide; GenerateNames settles that case
    // afterwards.
    return name.substr(0, kLongestGeneratedName - 9) + "_" + Hex8(Fnv1a32(decorated));
}

// Shortens the name, never the suffix, because the suffix is what tells the name apart. A 247-byte
// name with "_2" keeps 245 bytes. The suffix must not be longer than the limit, or the subtraction
// wraps around. "_" with the 20 digits of the largest 64-bit number takes 21 bytes, the amount by
// which kLongestGeneratedBase is below the limit.
std::string WithSuffix(const std::string &name, const std::string &suffix) {
    if (name.size() + suffix.size() <= kLongestGeneratedName)
        return name + suffix;
    return name.substr(0, kLongestGeneratedName - suffix.size()) + suffix;
}

}  // namespace

const std::vector<std::string_view> &AssemblerReservedWords() {
    // Built on the first call and only read afterwards. The language runs this initialization once
    // even when several threads arrive together.
    static const std::vector<std::string_view> table = MakeReservedTable();
    return table;
}

bool IsAssemblerReservedWord(std::string_view word) {
    const std::vector<std::string_view> &table = AssemblerReservedWords();
    // The table is upper case, so its byte order is its folded order.
    const auto it = std::lower_bound(table.begin(), table.end(), word, LessFolded);
    // lower_bound gives the first entry not less than the word; if the word is not less than that
    // entry either, the two are equal but for case. "eax" finds "EAX"; "ADDX" lands on "ADOX" and
    // is refused. An empty word is less than the first entry, so it is not reserved.
    return it != table.end() && !LessFolded(word, *it);
}

// The exclusive or comes before the multiplication, and the product wraps modulo 2^32 by design.
// Cut names and names made from a hash carry the result, so any change here renames symbols in
// generated includes.
uint32_t Fnv1a32(std::string_view bytes) {
    uint32_t hash = 2166136261u;
    for (char c : bytes) {
        // Without the cast, a byte above 127 would be sign-extended where char is signed and would
        // flip the upper 24 bits too, giving other names on such a platform.
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return hash;
}

// Works in two passes: the first copies the text without its tag words, the second turns what is
// left into an identifier. "geo::Map<class Key,int>::~Map" becomes "geo::Map<Key,int>::~Map", then
// "geo_Map_Key_int_Map".
std::string CollapseToIdentifier(std::string_view qualifiedName) {
    // Tag words first, where a word starts: "Mystruct x" keeps its "struct".
    std::string text;
    // The blank is part of each tag, so a name such as "classic" is left whole.
    static const std::string_view kTags[] = {"struct ", "class ", "union ", "enum "};
    for (size_t k = 0; k < qualifiedName.size();) {
        bool dropped = false;
        if (k == 0 || !IsIdentifierByte(qualifiedName[k - 1]))
            for (std::string_view tag : kTags)
                if (qualifiedName.substr(k, tag.size()) == tag) {
                    // The byte before the new position is the tag's blank, so another tag right
                    // behind it is dropped as well.
                    k += tag.size();
                    dropped = true;
                    break;
                }
        if (!dropped)
            text += qualifiedName[k++];
    }
    std::string name;
    bool pendingBreak = false;
    for (char c : text) {
        if (IsIdentifierByte(c)) {
            // A break is written only once another identifier byte follows, which makes one "_" of
            // a whole run and none at the start or the end. Underscores in the text itself are
            // copied and not merged: "a__b" stays as it is, and "a:_b" becomes "a__b".
            if (pendingBreak && !name.empty())
                name += '_';
            pendingBreak = false;
            name += c;
        } else {
            pendingBreak = true;
        }
    }
    // The assembler takes no identifier that starts with a digit. The test looks at the finished
    // name because dropped punctuation can bring a digit to the front: "`2'::x" gives "2_x", then
    // "_2_x".
    if (!name.empty() && name[0] >= '0' && name[0] <= '9')
        name.insert(name.begin(), '_');
    return name;
}

// Appends to the list without clearing it. It must stay in step with GenerateNames: whatever that
// does to a name, the name has to keep starting with one of the bases given here, or ListingNames
// would miss requests whose names can clash.
void BasesOfCollapsed(std::string collapsed, std::string_view decorated, std::vector<std::string> *pBases) {
    if (collapsed.empty()) {
        // Which of the two an empty name gets depends on the other requests: "ANY" with its types
        // when several are empty, the hash when it is the only one. They are not known here, so
        // both are given.
        pBases->emplace_back("ANY");
        pBases->push_back("_" + Hex8(Fnv1a32(decorated)));
        return;
    }
    // CutToLimit keeps 238 bytes and WithSuffix at least 226, so the first 226 bytes survive every
    // step. A collapsed name of 240 bytes is cut to those.
    if (collapsed.size() > kLongestGeneratedBase)
        collapsed.resize(kLongestGeneratedBase);
    pBases->push_back(std::move(collapsed));
}

// Names pass through fixed stages: collapse, types, numbers, reserved words and length, then a
// last search for free numbers. Index k stands for the same request throughout, and input order
// decides who keeps a contested name.
std::vector<std::string> GenerateNames(const std::vector<NameRequest> &requests) {
    // The tallies look at the names in place: each step first counts, with
    // the names left as they are, then changes them.
    const size_t n = requests.size();
    std::vector<std::string> names(n);
    for (size_t k = 0; k < n; ++k)
        names[k] = CollapseToIdentifier(requests[k].qualifiedName);
    std::vector<uint32_t> tally(n);
    {
        // The keys are views into the names, so the counts are copied to the tally and the map is
        // gone before any name changes. Changing a name while the map is in use would alter its
        // keys under it.
        std::unordered_map<std::string_view, uint32_t> count;
        count.reserve(n);
        for (size_t k = 0; k < n; ++k)
            ++count[names[k]];
        for (size_t k = 0; k < n; ++k)
            tally[k] = count[names[k]];
    }
    // Several of one name: each tells its types.
    for (size_t k = 0; k < n; ++k) {
        // A name that occurs once stays bare. Adding an overload therefore renames the first one
        // too: "geo_Area" becomes "geo_Area_SDWORD_SDWORD" once a second Area is in the input.
        if (tally[k] < 2)
            continue;
        std::string suffix;
        for (const std::string &type : requests[k].types) {
            suffix += '_';
            // A type may hold blanks, which an identifier can't: "PTR SDWORD" adds "_PTR_SDWORD".
            for (char c : type)
                suffix += c == ' ' ? '_' : c;
        }
        if (requests[k].types.empty())
            suffix = "_void";
        // Several empty names count as equal to each other and arrive here. They need a word in
        // front, as the suffix alone would only show the types.
        names[k] = (names[k].empty() ? std::string("ANY") : names[k]) + suffix;
    }
    // Those still equal are numbered in input order after the first.
    {
        // A running count this time, not a total: three functions still named "f_void" get 1, 2
        // and 3, and become "f_void", "f_void_2" and "f_void_3". Names that were never given types
        // are counted as well, since one of them may equal a name built above.
        std::unordered_map<std::string_view, uint32_t> seen;
        seen.reserve(n);
        for (size_t k = 0; k < n; ++k)
            tally[k] = ++seen[names[k]];
    }
    for (size_t k = 0; k < n; ++k)
        if (tally[k] > 1)
            names[k] += "_" + std::to_string(tally[k]);
    for (size_t k = 0; k < n; ++k) {
        // Only a single empty name gets this far, since several have become "ANY" with their
        // types.
        if (names[k].empty())
            names[k] = "_" + Hex8(Fnv1a32(requests[k].decorated));
        // Tested on the name as it now stands, after types and numbers: a lone "add" becomes
        // "add_", while "add_SDWORD" needs nothing. The length test comes after it because the
        // added "_" may push a name over the limit.
        if (IsAssemblerReservedWord(names[k]))
            names[k] += '_';
        if (names[k].size() > kLongestGeneratedName)
            names[k] = CutToLimit(names[k], requests[k].decorated);
    }
    // What the rules left equal (a reserved word's "_" meeting a name that
    // already ends in one, a number meeting a name that already has it, a
    // cut meeting a cut) takes the next free number.
    std::unordered_set<std::string_view> taken;
    // Holds views into the names, so no name may change until the search for free numbers below is
    // over.
    taken.reserve(n);
    std::vector<size_t> clashing;
    {
        std::unordered_map<std::string_view, uint32_t> uses;
        uses.reserve(n);
        for (const std::string &name : names)
            ++uses[name];
        for (size_t k = 0; k < n; ++k) {
            // The first request with a name keeps it; only later ones are listed for renaming.
            if (uses[names[k]] > 1 && taken.count(names[k]) != 0)
                clashing.push_back(k);
            taken.insert(names[k]);
        }
    }
    // Owns its texts, unlike the set of taken names, because each candidate is a local string that
    // is gone after its turn.
    std::unordered_set<std::string> added;
    // New names wait here instead of going straight into the list, where they would overwrite
    // bytes the views in the taken set still point to.
    std::vector<std::string> renamed(clashing.size());
    for (size_t c = 0; c < clashing.size(); ++c) {
        const std::string &name = names[clashing[c]];
        // Ends because each number gives a different candidate and only finitely many are refused.
        // For "add" then "add_" in the input, the first became "add_" through the reserved word
        // rule, so the second tries and gets "add__2".
        for (size_t number = 2;; ++number) {
            std::string candidate = WithSuffix(name, "_" + std::to_string(number));
            // A candidate must differ from every name given so far, including those of requests
            // further on, and from the new names of earlier clashes.
            if (taken.count(candidate) == 0 && added.count(candidate) == 0 &&
                !IsAssemblerReservedWord(candidate)) {
                renamed[c] = candidate;
                added.insert(std::move(candidate));
                break;
            }
        }
    }
    // The taken set is not read after this point, so its names may now change.
    for (size_t c = 0; c < clashing.size(); ++c)
        names[clashing[c]] = std::move(renamed[c]);
    return names;
}
