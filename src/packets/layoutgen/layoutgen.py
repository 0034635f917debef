#!/usr/bin/env python3
"""Generates the C records and the five functions of binary layouts.

Reads data files ({"layouts": [...]}), checks them and writes, per data file,
<stem>.h (records and declarations) and <stem>.c (pack, unpack, print, size,
dump over the rgd2c runtime), and per library a registry table for tests and
a list of exported symbols. Standard library only; run by the build.

A layout is {"name", "size", "fields": [...]}, a union {"name", "size",
"members": [{"label", "layout"}, ...], "pack": "<label>"}. A field is
{"name", "offset", "bits"} with optional "count", "text": true,
"enum": [[value, "name"], ...] and "layout": "<name>" (nested). A slot is a
nested union with "select": {"field": "<name>", "forms": [[value,
"<member label>"], ...]}: pack, unpack and print go through the one form that
the named field (a single value before the slot) selects, and through none
for any other value.
"""

import argparse
import json
import os
import sys

KEYWORDS = set("""
alignas alignof and and_eq asm atomic_cancel atomic_commit atomic_noexcept auto
bitand bitor bool break case catch char char8_t char16_t char32_t class compl
concept const consteval constexpr constinit const_cast continue co_await
co_return co_yield decltype default delete do double dynamic_cast else enum
explicit export extern false float for friend goto if inline int long mutable
namespace new noexcept not not_eq nullptr operator or or_eq private protected
public reflexpr register reinterpret_cast requires restrict return short signed
sizeof static static_assert static_cast struct switch synchronized template
this thread_local throw true try typedef typeid typename union unsigned using
virtual void volatile wchar_t while xor xor_eq _Alignas _Alignof _Atomic _Bool
_Complex _Generic _Imaginary _Noreturn _Static_assert _Thread_local
""".split())

LABEL_WIDTH = 20


class LayoutError(Exception):
    pass


class Field:
    def __init__(self, raw, row):
        self.row = row
        self.name = raw.get("name")
        self.offset = raw.get("offset")
        self.bits = raw.get("bits")
        self.count = raw.get("count")
        self.text = bool(raw.get("text", False))
        self.enum = raw.get("enum")
        self.layout = raw.get("layout")
        # A slot: a union whose one form a field before it selects.
        self.select = raw.get("select")

    @property
    def is_array(self):
        return self.count is not None and not self.text

    @property
    def elements(self):
        return self.count if self.count is not None else 1


class Layout:
    def __init__(self, raw, path, index):
        self.path = path
        self.index = index
        self.name = raw.get("name")
        self.size = raw.get("size")
        self.is_union = "members" in raw
        self.fields = [Field(f, i + 1) for i, f in enumerate(raw.get("fields", []))]
        self.members = raw.get("members", [])
        self.pack = raw.get("pack")
        self.imported = False
        self.header = None

    def where(self, row=None, what=None):
        text = "%s: layout %s" % (self.path, self.name if self.name else "#%d" % (self.index + 1))
        if row is not None:
            text += ": row %d" % row
            if what:
                text += " (%s)" % what
        return text


def fail(where, message):
    raise LayoutError("%s: %s" % (where, message))


def check_name(name, where):
    if not isinstance(name, str) or not name.isidentifier() or not name.isascii():
        fail(where, "name %r is not an identifier" % (name,))
    if name in KEYWORDS:
        fail(where, "name %r is a C or C++ keyword" % name)


def storage(bits):
    if bits <= 8:
        return "uint8_t"
    if bits <= 16:
        return "uint16_t"
    if bits <= 32:
        return "uint32_t"
    return "uint64_t"


def load(path):
    try:
        with open(path, encoding="utf-8") as f:
            doc = json.load(f)
    except (OSError, ValueError) as e:
        raise LayoutError("%s: cannot read: %s" % (path, e))
    if not isinstance(doc, dict) or not isinstance(doc.get("layouts"), list):
        raise LayoutError('%s: expected {"layouts": [...]}' % path)
    return [Layout(raw, path, i) for i, raw in enumerate(doc["layouts"])]


def validate(layouts, known):
    """Checks every layout of the library; known maps names to layouts
    (imported ones included)."""
    for lay in layouts:
        check_name(lay.name, lay.where())
        if not isinstance(lay.size, int) or lay.size <= 0:
            fail(lay.where(), "size must be a positive number of bytes")
        if lay.is_union:
            validate_union(lay, known)
        else:
            validate_struct(lay, known)


def validate_union(lay, known):
    labels = set()
    for i, m in enumerate(lay.members):
        where = lay.where(i + 1, m.get("label"))
        check_name(m.get("label"), where)
        if m["label"] in labels:
            fail(where, "member %s twice" % m["label"])
        labels.add(m["label"])
        sub = known.get(m.get("layout"))
        if sub is None:
            fail(where, "unknown layout %r" % m.get("layout"))
        if sub.size > lay.size:
            fail(where, "member %s (%d bytes) is larger than the union (%d bytes)" % (sub.name, sub.size, lay.size))
    if not lay.members:
        fail(lay.where(), "a union needs members")
    if lay.pack not in labels:
        fail(lay.where(), "pack member %r is not listed" % (lay.pack,))


def validate_slot(lay, f, where, before, known):
    sel = f.select
    if (not isinstance(sel, dict) or not isinstance(sel.get("field"), str) or not isinstance(sel.get("forms"), list)
            or not all(isinstance(e, list) and len(e) == 2 and isinstance(e[0], int) and isinstance(e[1], str)
                       for e in sel["forms"])):
        fail(where, 'select must be {"field": "<name>", "forms": [[value, "<member>"], ...]}')
    union = known.get(f.layout)
    if union is None or not union.is_union:
        fail(where, "a slot holds a union, not %r" % (f.layout,))
    selector = before.get(sel["field"])
    if selector is None:
        if any(g.name == sel["field"] for g in lay.fields):
            fail(where, "selector %s stands after the slot" % sel["field"])
        fail(where, "selector %r is missing" % sel["field"])
    if selector.layout or selector.text or selector.is_array:
        fail(where, "selector %s is not a single value" % selector.name)
    labels = {m.get("label") for m in union.members}
    values = set()
    for value, form in sel["forms"]:
        if form not in labels:
            fail(where, "form %s is not a member of %s" % (form, union.name))
        if value in values:
            fail(where, "value %d selects two forms" % value)
        values.add(value)


def validate_struct(lay, known):
    names = set()
    before = {}
    covered = bytearray(lay.size * 8)
    for f in lay.fields:
        where = lay.where(f.row, f.name)
        check_name(f.name, where)
        if f.name in names:
            fail(where, "member %s twice" % f.name)
        names.add(f.name)
        if f.select is not None:
            if f.layout is None or f.count is not None:
                fail(where, "a slot is a single nested union")
            if f.layout in known:
                validate_slot(lay, f, where, before, known)
        before[f.name] = f
        if not isinstance(f.offset, int) or f.offset < 0:
            fail(where, "offset must be a bit number")
        if not isinstance(f.bits, int):
            fail(where, "bits must be a number")
        if f.count is not None and (not isinstance(f.count, int) or f.count < 1):
            fail(where, "count must be a positive number")
        if f.text:
            if f.bits != 8 or f.count is None or f.layout or f.enum:
                fail(where, "a text is 8 bits per character with a count")
            if f.offset % 8:
                fail(where, "a text must start on a byte")
        elif f.layout is not None:
            sub = known.get(f.layout)
            if sub is None:
                fail(where, "unknown layout %r" % f.layout)
            if f.offset % 8:
                fail(where, "a nested layout must start on a byte")
            if sub.size * 8 != f.bits:
                fail(where, "bits %d is not the size of %s x 8 (%d)" % (f.bits, f.layout, sub.size * 8))
            if f.enum:
                fail(where, "a nested layout has no value names")
        else:
            if not (1 <= f.bits <= 32 or f.bits == 64):
                fail(where, "width %d is not 1 to 32 or 64" % f.bits)
            if f.bits in (32, 64) and f.offset % 32:
                fail(where, "a %d-bit field must start on a multiple of 32" % f.bits)
            if f.enum is not None:
                if not isinstance(f.enum, list) or not all(
                        isinstance(e, list) and len(e) == 2 and isinstance(e[0], int) and isinstance(e[1], str)
                        for e in f.enum):
                    fail(where, 'enum must be [[value, "name"], ...]')
        end = f.offset + f.bits * f.elements
        if end > lay.size * 8:
            fail(where, "bits %d to %d lie outside the size (%d bits)" % (f.offset, end - 1, lay.size * 8))
        for b in range(f.offset, end):
            if covered[b]:
                fail(where, "overlaps another field at bit %d" % b)
            covered[b] = 1


def order_layouts(layouts, known):
    """Definition order: every nested record before its user."""
    done, out, busy = set(), [], set()
    local = {l.name: l for l in layouts}

    def deps(lay):
        if lay.is_union:
            return [m["layout"] for m in lay.members]
        return [f.layout for f in lay.fields if f.layout]

    def visit(lay):
        if lay.name in done:
            return
        if lay.name in busy:
            raise LayoutError("%s: nests itself" % lay.where())
        busy.add(lay.name)
        for d in deps(lay):
            if d in local:
                visit(local[d])
        busy.discard(lay.name)
        done.add(lay.name)
        out.append(lay)

    for lay in layouts:
        visit(lay)
    return out


def tag(lay):
    return "union" if lay.is_union else "struct"


def q(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"'


def plain_label(name):
    return name.ljust(LABEL_WIDTH)


def element_label(name):
    # Padded as if "_%03d" were the five characters of the pattern.
    return name + "_%03d" + " " * max(0, LABEL_WIDTH - (len(name) + 5))


def value_format(bits):
    if bits == 64:
        return '"0x%016" PRIx64'
    if bits == 32:
        return '"0x%08x"'
    return '"0x%x"'


WORD_MASK = 0xFFFFFFFF


def word_notation_start(offset, bits, parent_bits):
    """Element 0's start as the runtime's address call takes it: the bit
    number of its least significant bit, counted from the low end of that
    bit's 32-bit word (of the layout itself when it is under a word), plus
    32 times the word's index."""
    low = offset + bits - 1
    if parent_bits < 32:
        return parent_bits - 1 - low
    return 32 * (low // 32) + 31 - low % 32


def calc_array_field_address(start, size, index, parent_bits, big_endian):
    """rgd2c_calc_array_field_address, step by step on wrapping 32-bit
    values, so the generator can fold it into constants."""
    if size > 32:
        return (start + size * index) & WORD_MASK
    if big_endian:
        x = (start - size * index) & WORD_MASK
        back = (start // 32 - x // 32) & WORD_MASK
        if back:
            x = (x + 64 * back) & WORD_MASK
    else:
        x = (start + size * index) & WORD_MASK
    return (32 * (x // 32) + min(parent_bits, 32) - size - x % 32) & WORD_MASK


class Emitter:
    def __init__(self, known):
        self.known = known

    def record(self, lay):
        out = ["%s %s {" % (tag(lay), lay.name)]
        if lay.is_union:
            for m in lay.members:
                sub = self.known[m["layout"]]
                out.append("    %s %s %s;" % (tag(sub), sub.name, m["label"]))
        else:
            for f in lay.fields:
                if f.text:
                    out.append("    char %s[%d];" % (f.name, f.count + 1))
                    continue
                if f.layout:
                    sub = self.known[f.layout]
                    ctype = "%s %s" % (tag(sub), sub.name)
                else:
                    ctype = storage(f.bits)
                dim = "[%d]" % f.count if f.is_array else ""
                out.append("    %s %s%s;" % (ctype, f.name, dim))
        out.append("};")
        out.append("typedef %s %s %s;" % (tag(lay), lay.name, lay.name))
        return out

    @staticmethod
    def prototypes(lay):
        t = "%s %s" % (tag(lay), lay.name)
        n = lay.name
        return [
            "RGD2C_EXPORT void %s_pack(const %s *ptr_struct, uint8_t *ptr_buff);" % (n, t),
            "RGD2C_EXPORT void %s_unpack(%s *ptr_struct, const uint8_t *ptr_buff);" % (n, t),
            "RGD2C_EXPORT void %s_print(const %s *ptr_struct, FILE *fd, int indent_level);" % (n, t),
            "RGD2C_EXPORT unsigned int %s_size(void);" % n,
            "RGD2C_EXPORT void %s_dump(const %s *ptr_struct, FILE *fd);" % (n, t),
        ]

    def enum_helpers(self, lay):
        out = []
        if lay.is_union:
            return out
        for f in lay.fields:
            if f.enum is None:
                continue
            out.append("static const char *%s_%s_name(uint64_t value)" % (lay.name, f.name))
            out.append("{")
            out.append("    switch (value) {")
            for value, text in f.enum:
                out.append("    case %dULL: return %s;" % (value, q(text)))
            out.append("    default: return \"unknown\";")
            out.append("    }")
            out.append("}")
            out.append("")
        return out

    @staticmethod
    def element_offsets(lay, f):
        """Element i's bit offset as base + i * step. The address call gives
        that for every element; checking it here lets the loops use the
        constants instead of one call per element."""
        parent = lay.size * 8
        start = f.offset if f.bits > 32 else word_notation_start(f.offset, f.bits, parent)
        for i in range(f.count):
            got = calc_array_field_address(start, f.bits, i, parent, 1)
            if got != f.offset + i * f.bits:
                fail(lay.where(f.row, f.name), "element %d would lie at bit %d, not %d" % (
                    i, got, f.offset + i * f.bits))
        return f.offset, f.bits

    def functions(self, lay):
        n, t = lay.name, "%s %s" % (tag(lay), lay.name)
        out = []
        out += ["void %s_pack(const %s *ptr_struct, uint8_t *ptr_buff)" % (n, t), "{"]
        out += self.body(lay, "pack")
        out += ["}", ""]
        out += ["void %s_unpack(%s *ptr_struct, const uint8_t *ptr_buff)" % (n, t), "{"]
        out += self.body(lay, "unpack")
        out += ["}", ""]
        out += ["void %s_print(const %s *ptr_struct, FILE *fd, int indent_level)" % (n, t), "{"]
        if not lay.is_union and any(f.is_array for f in lay.fields):
            out.append("    int i;")
        out += ["    rgd2c_add_indentation(fd, indent_level);",
                "    fprintf(fd, %s);" % q("======== %s ========\n" % n)]
        out += self.print_body(lay)
        out += ["}", ""]
        out += ["unsigned int %s_size(void)" % n, "{", "    return %d;" % lay.size, "}", ""]
        out += ["void %s_dump(const %s *ptr_struct, FILE *fd)" % (n, t), "{", "    %s_print(ptr_struct, fd, 0);" % n,
                "}", ""]
        return out

    def body(self, lay, op):
        if lay.is_union:
            m = next(m for m in lay.members if m["label"] == lay.pack)
            return ["    %s_%s(&ptr_struct->%s, ptr_buff);" % (m["layout"], op, m["label"])]
        out = []
        if any(self.array_kind(f) in ("runtime", "words", "nested") for f in lay.fields):
            out.append("    int i;")
        if not lay.fields:
            out.append("    (void)ptr_struct;")
            out.append("    (void)ptr_buff;")
        groups = self.word_groups(lay)
        for f in lay.fields:
            kind = self.array_kind(f)
            if id(f) in groups:
                out += self.word_move(groups[id(f)], op)
                continue
            if f.select is not None:
                out += self.slot_switch(f, lambda form, label: [
                    "        %s_%s(&ptr_struct->%s.%s, ptr_buff + %d);" % (form, op, f.name, label, f.offset // 8)])
            elif f.layout and kind is None:
                out.append("    %s_%s(&ptr_struct->%s, ptr_buff + %d);" % (f.layout, op, f.name, f.offset // 8))
            elif kind == "nested":
                out.append("    for (i = 0; i < %d; ++i) {" % f.count)
                out.append("        %s_%s(&ptr_struct->%s[i], ptr_buff + %d + i * %d);" % (
                    f.layout, op, f.name, f.offset // 8, f.bits // 8))
                out.append("    }")
            elif kind == "bytes":
                # Whole bytes in buffer order: the record's array is the image.
                if op == "pack":
                    out.append("    memcpy(ptr_buff + %d, ptr_struct->%s, %d);" % (f.offset // 8, f.name, f.count))
                else:
                    out.append("    memcpy(ptr_struct->%s, ptr_buff + %d, %d);" % (f.name, f.offset // 8, f.count))
                    if f.text:
                        out.append("    ptr_struct->%s[%d] = 0;" % (f.name, f.count))
            elif kind == "words":
                n = f.bits // 8
                out.append("    for (i = 0; i < %d; ++i) {" % f.count)
                if op == "pack":
                    out.append("        rgd2c_inl_put_be%d(ptr_buff + %d + i * %d, ptr_struct->%s[i]);" % (
                        f.bits, f.offset // 8, n, f.name))
                else:
                    out.append("        ptr_struct->%s[i] = rgd2c_inl_get_be%d(ptr_buff + %d + i * %d);" % (
                        f.name, f.bits, f.offset // 8, n))
                out.append("    }")
            elif kind == "runtime":
                base, step = self.element_offsets(lay, f)
                out.append("    for (i = 0; i < %d; ++i) {" % f.count)
                out.append("        " + self.move(f, op, "%du + %du * (uint32_t)i" % (base, step),
                                                  "ptr_struct->%s[i]" % f.name))
                out.append("    }")
                if f.text and op == "unpack":
                    out.append("    ptr_struct->%s[%d] = 0;" % (f.name, f.count))
            else:
                out.append("    " + self.inline_move(f, op))
        return out

    def slot_switch(self, f, lines):
        """The form the selector's value picks (unpack: the value just read,
        since the selector comes first); no form: nothing moves or prints."""
        union = self.known[f.layout]
        layouts = {m["label"]: m["layout"] for m in union.members}
        out = ["    switch (ptr_struct->%s) {" % f.select["field"]]
        for value, label in f.select["forms"]:
            out.append("    case %d:" % value)
            out += lines(layouts[label], label)
            out.append("        break;")
        out += ["    default:", "        break;", "    }"]
        return out

    @staticmethod
    def word_groups(lay):
        """Single bit fields that share one 32-bit word inside the layout move
        together: one load, shifts and masks, one store. Maps the first
        field of each group (in record order) to the group; the others map
        to None, so they emit nothing."""
        units = {}
        for f in lay.fields:
            if f.is_array or f.text or f.layout or f.bits >= 32:
                continue
            # The 32-bit word, or the 16-bit half of it where the layout
            # ends before the word does (2-byte layouts).
            for width in (32, 16):
                unit = f.offset // width
                if f.offset % width + f.bits <= width and (unit + 1) * width // 8 <= lay.size:
                    units.setdefault((f.offset // 32, width, unit), []).append(f)
                    break
        groups = {}
        for (_, width, unit), fields in units.items():
            if len(fields) < 2:
                continue
            groups[id(fields[0])] = (width, unit, fields)
            for f in fields[1:]:
                groups[id(f)] = None
        return groups

    @staticmethod
    def word_move(group, op):
        if group is None:
            return []
        width, unit, fields = group
        byte = unit * width // 8
        full = (1 << width) - 1
        out = ["    {"]
        if op == "pack":
            covered = 0
            parts = []
            for f in fields:
                shift = width - f.offset % width - f.bits
                covered |= ((1 << f.bits) - 1) << shift
                parts.append("((uint32_t)(ptr_struct->%s & 0x%xu) << %d)" % (f.name, (1 << f.bits) - 1, shift))
            value = " | ".join(parts)
            if covered == full:
                out.append("        uint32_t w = %s;" % value)
            else:
                # Bits of no field keep what the buffer held.
                out.append("        uint32_t w = (rgd2c_inl_get_be%d(ptr_buff + %d) & 0x%xu) | %s;" % (
                    width, byte, full & ~covered, value))
            cast = "" if width == 32 else "(uint16_t)"
            out.append("        rgd2c_inl_put_be%d(ptr_buff + %d, %sw);" % (width, byte, cast))
        else:
            out.append("        uint32_t w = rgd2c_inl_get_be%d(ptr_buff + %d);" % (width, byte))
            for f in fields:
                shift = width - f.offset % width - f.bits
                out.append("        ptr_struct->%s = (%s)((w >> %d) & 0x%xu);" % (
                    f.name, storage(f.bits), shift, (1 << f.bits) - 1))
        out.append("    }")
        return out

    @staticmethod
    def array_kind(f):
        """How an array moves: whole bytes, whole big-endian words, nested
        records, or element by element through the runtime."""
        if not (f.is_array or f.text):
            return None
        if f.layout:
            return "nested"
        if f.offset % 8 == 0 and f.bits == 8:
            return "bytes"
        if f.offset % 8 == 0 and f.bits in (16, 32, 64):
            return "words"
        return "runtime"

    @staticmethod
    def move(f, op, offset, member):
        """One element at a bit offset that follows the loop index: fields
        of under 32 bits (the only ones that reach here) by bit moves."""
        if op == "pack":
            return "rgd2c_inl_push_bits(ptr_buff, %s, %d, (uint32_t)%s);" % (offset, f.bits, member)
        return "%s = (%s)rgd2c_inl_pop_bits(ptr_buff, %s, %d);" % (member, storage(f.bits), offset, f.bits)

    @staticmethod
    def inline_move(f, op):
        member = "ptr_struct->%s" % f.name
        ctype = storage(f.bits)
        if f.bits in (16, 32, 64) and f.offset % 8 == 0:
            if op == "pack":
                return "rgd2c_inl_put_be%d(ptr_buff + %d, %s);" % (f.bits, f.offset // 8, member)
            return "%s = rgd2c_inl_get_be%d(ptr_buff + %d);" % (member, f.bits, f.offset // 8)
        if f.bits == 8 and f.offset % 8 == 0:
            if op == "pack":
                return "ptr_buff[%d] = %s;" % (f.offset // 8, member)
            return "%s = ptr_buff[%d];" % (member, f.offset // 8)
        if op == "pack":
            return "rgd2c_inl_push_bits(ptr_buff, %du, %d, (uint32_t)%s);" % (f.offset, f.bits, member)
        return "%s = (%s)rgd2c_inl_pop_bits(ptr_buff, %du, %d);" % (member, ctype, f.offset, f.bits)

    def print_body(self, lay):
        out = []
        if lay.is_union:
            for m in lay.members:
                out.append("    rgd2c_add_indentation(fd, indent_level);")
                out.append("    fprintf(fd, %s);" % q("%s:\n" % m["label"]))
                out.append("    %s_print(&ptr_struct->%s, fd, indent_level + 1);" % (m["layout"], m["label"]))
            return out
        for f in lay.fields:
            if f.text:
                # At most Count characters: a record filled by hand may lack the NUL.
                out.append('    fprintf(fd, "%s : \\"%%.*s\\"\\n", %d, ptr_struct->%s);' % (
                    plain_label(f.name), f.count, f.name))
                continue
            if f.select is not None:
                # The form's name at this level, the form one deeper; never
                # the slot's name, the union's header or the other forms.
                out += self.slot_switch(f, lambda form, label: [
                    "        rgd2c_add_indentation(fd, indent_level);",
                    "        fprintf(fd, %s);" % q("%s:\n" % form),
                    "        %s_print(&ptr_struct->%s.%s, fd, indent_level + 1);" % (form, f.name, label)])
                continue
            if f.layout:
                if f.is_array:
                    out.append("    for (i = 0; i < %d; ++i) {" % f.count)
                    out.append("        rgd2c_add_indentation(fd, indent_level);")
                    out.append('        fprintf(fd, "%s_%%03d:\\n", i);' % f.name)
                    out.append("        %s_print(&ptr_struct->%s[i], fd, indent_level + 1);" % (f.layout, f.name))
                    out.append("    }")
                else:
                    out.append("    rgd2c_add_indentation(fd, indent_level);")
                    out.append("    fprintf(fd, %s);" % q("%s:\n" % f.name))
                    out.append("    %s_print(&ptr_struct->%s, fd, indent_level + 1);" % (f.layout, f.name))
                continue
            fmt = value_format(f.bits)
            cast = "(uint64_t)" if f.bits == 64 else "(unsigned)"
            if f.is_array:
                out.append("    for (i = 0; i < %d; ++i) {" % f.count)
                out.append("        rgd2c_add_indentation(fd, indent_level);")
                if f.enum is not None:
                    out.append('        fprintf(fd, "%s : %%s (" %s ")\\n", i, %s_%s_name(ptr_struct->%s[i]), '
                               '%sptr_struct->%s[i]);' % (element_label(f.name), fmt, lay.name, f.name, f.name, cast,
                                                          f.name))
                else:
                    out.append('        fprintf(fd, "%s : " %s "\\n", i, %sptr_struct->%s[i]);' % (
                        element_label(f.name), fmt, cast, f.name))
                out.append("    }")
                continue
            out.append("    rgd2c_add_indentation(fd, indent_level);")
            if f.enum is not None:
                out.append('    fprintf(fd, "%s : %%s (" %s ")\\n", %s_%s_name(ptr_struct->%s), %sptr_struct->%s);' % (
                    plain_label(f.name), fmt, lay.name, f.name, f.name, cast, f.name))
            else:
                out.append('    fprintf(fd, "%s : " %s "\\n", %sptr_struct->%s);' % (
                    plain_label(f.name), fmt, cast, f.name))
        return out


def guard(stem):
    return "ZUR_LAYOUTS_%s_H" % "".join(c if c.isalnum() else "_" for c in stem.upper())


def generate(args):
    imported = {}
    for spec in args.imports:
        path, _, prefix = spec.partition(":")
        for lay in load(path):
            lay.imported = True
            lay.header = "%s/%s.h" % (prefix, os.path.splitext(os.path.basename(path))[0])
            imported[lay.name] = lay

    files = []
    known = dict(imported)
    for path in args.data:
        stem = os.path.splitext(os.path.basename(path))[0]
        lays = load(path)
        for lay in lays:
            lay.header = "%s/%s.h" % (args.include_prefix, stem)
            if lay.name in known:
                other = known[lay.name]
                fail(lay.where(), "layout name twice in one library (also in %s)" % other.path)
            known[lay.name] = lay
        files.append((path, stem, lays))

    for path, stem, lays in files:
        validate(lays, known)

    emitter = Emitter(known)
    os.makedirs(args.out, exist_ok=True)
    outputs = {}
    for path, stem, lays in files:
        ordered = order_layouts(lays, known)
        includes = []
        for lay in ordered:
            subs = [m["layout"] for m in lay.members] if lay.is_union else [f.layout for f in lay.fields if f.layout]
            for s in subs:
                h = known[s].header
                if known[s].path != path and h not in includes:
                    includes.append(h)
        h = ["/* Generated from %s; do not edit. */" % os.path.basename(path), "#ifndef " + guard(stem),
             "#define " + guard(stem), "", "#include <stdint.h>", "#include <stdio.h>", "",
             '#include "packets/rgd_to_c_utils.h"']
        h += ['#include "%s"' % inc for inc in includes]
        h += ["", "#ifdef __cplusplus", 'extern "C" {', "#endif", ""]
        for lay in ordered:
            h += emitter.record(lay) + [""]
        for lay in ordered:
            h += emitter.prototypes(lay) + [""]
        h += ["#ifdef __cplusplus", "}", "#endif", "", "#endif", ""]
        c = ["/* Generated from %s; do not edit. */" % os.path.basename(path), "#include <inttypes.h>",
             "#include <string.h>", "", '#include "packets/rgd_to_c_inline.h"',
             '#include "%s/%s.h"' % (args.include_prefix, stem), ""]
        for lay in ordered:
            c += emitter.enum_helpers(lay)
            c += emitter.functions(lay)
        outputs[os.path.join(args.out, stem + ".h")] = "\n".join(h)
        outputs[os.path.join(args.out, stem + ".c")] = "\n".join(c)

    lib = args.library
    reg = ["/* Generated layout registry of %s; do not edit. */" % lib, '#include "packets/layout_registry.h"']
    reg += ['#include "%s/%s.h"' % (args.include_prefix, stem) for _, stem, _ in files]
    reg.append("")
    all_local = [lay for _, _, lays in files for lay in lays]
    for lay in all_local:
        n, t = lay.name, "%s %s" % (tag(lay), lay.name)
        reg.append("static void %s_pack_any(const void *r, uint8_t *b) { %s_pack((const %s *)r, b); }" % (n, n, t))
        reg.append("static void %s_unpack_any(void *r, const uint8_t *b) { %s_unpack((%s *)r, b); }" % (n, n, t))
        reg.append("static void %s_print_any(const void *r, FILE *f, int l) { %s_print((const %s *)r, f, l); }" % (
            n, n, t))
    reg.append("")
    reg.append("const struct layout_registry_entry %s_layout_registry[] = {" % lib)
    for lay in all_local:
        n = lay.name
        reg.append("    {%s, %d, sizeof(%s %s), %s_pack_any, %s_unpack_any, %s_print_any}," % (
            q(n), lay.size, tag(lay), n, n, n, n))
    reg.append("};")
    reg.append("const unsigned int %s_layout_registry_len = %d;" % (lib, len(all_local)))
    reg.append("")
    outputs[os.path.join(args.out, lib + "_registry.c")] = "\n".join(reg)
    syms = []
    for lay in all_local:
        syms += ["%s_%s" % (lay.name, e) for e in ("pack", "unpack", "print", "size", "dump")]
    outputs[os.path.join(args.out, lib + ".syms")] = "\n".join(syms) + "\n"

    for out, text in outputs.items():
        # Unchanged outputs keep their time stamps, so nothing recompiles.
        try:
            with open(out, encoding="utf-8") as f:
                if f.read() == text:
                    continue
        except OSError:
            pass
        with open(out, "w", encoding="utf-8") as f:
            f.write(text)


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--library", required=True, help="registry and symbol list name")
    ap.add_argument("--out", required=True, help="output folder")
    ap.add_argument("--include-prefix", required=True, help="include path of the output folder")
    ap.add_argument("--import", dest="imports", action="append", default=[],
                    help="FILE:PREFIX, layouts of another library that these may nest")
    ap.add_argument("data", nargs="+", help="data files")
    args = ap.parse_args()
    try:
        generate(args)
    except LayoutError as e:
        print("layoutgen: error: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
