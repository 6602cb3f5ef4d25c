/*
 * Builds LibTable descriptions in code. One fixed library mixes macros, macro groups, structs,
 * unions selected by other members, counted arrays with refer members, size prefixes and versions.
 * Two more libraries are generated to a requested union width or nesting depth. Metas name each
 * other by type name through Entry, and selectors, refers, sizeinfo members and version indicators
 * are given as member names or dotted paths such as "Head.Cmd".
 */
#include "vdr/builder/samples.h"

#include <string>

namespace vdr::builder::samples {

LibTable Shapes() {
    LibTable table;
    table.name = "shapes";
    table.version = 3;
    // Each macro is a name, a value and a description, which may be empty; LOOSE is negative and
    // belongs to no group.
    table.macros = {
        {"MAX_ITEMS", 4, "most items in a data body"},
        {"NAME_LEN", 16, ""},
        {"CMD_PING", 1, "ping"},
        {"CMD_DATA", 2, "data"},
        {"CMD_TEXT", 3, ""},
        {"MAGIC", 0x5A5A, ""},
        {"COLOR_RED", 1, "red"},
        {"COLOR_GREEN", 2, ""},
        {"COLOR_BLUE", 3, ""},
        {"LOOSE", -7, "in no group"},
    };
    // Group members are listed by macro name and need not follow value order, as Cmd shows with 3,
    // 1, 2.
    table.groups = {
        {"Color", {"COLOR_RED", "COLOR_GREEN", "COLOR_BLUE"}},
        {"Cmd", {"CMD_TEXT", "CMD_PING", "CMD_DATA"}},
    };
    // Every meta used as an entry type is defined earlier in this list. Body's members carry macro
    // ids that Pkg selects through Head.Cmd. AnyValue mixes a member without id, id ranges and a
    // single id, while Strict has only exact ids. SizeInfo takes either a member name (Head's
    // "HeadLen", Pkg's "Head.BodyLen") or a type name ("smalluint", "tinyuint"). Pkg spans
    // versions 1 to 3, with Extra from 2 and Tail from 3. Empty has no entries.
    table.metas = {
        Meta::Struct("Time")
            .Id(100)
            .Desc("seconds and microseconds")
            .Entries({
                Entry("Sec", "long"),
                Entry("USec", "long"),
            }),
        Meta::Struct("Item").Id(10).Entries({
            Entry("Id", "uint").Id(7),
            Entry("Color", "uint8").BindMacrosGroup("Color").Default("COLOR_GREEN"),
            Entry("Name", "string").Size("NAME_LEN").Default("none"),
            Entry("Score", "double").Default("1.5"),
            Entry("Born", "date"),
            Entry("Addr", "ip").Desc("where it lives"),
        }),
        Meta::Struct("Ping").Entries({
            Entry("Stamp", "Time"),
        }),
        Meta::Struct("Data").Entries({
            Entry("Num", "smallint"),
            Entry("Items", "Item").Count("MAX_ITEMS").Refer("Num"),
            Entry("BlobLen", "uint16"),
            Entry("Blob", "byte").Count(32).Refer("BlobLen"),
        }),
        Meta::Struct("Text").Entries({
            Entry("Title", "wstring")
                .Size(8)
                .Default("hi")
                .Label("title text")
                .Extra("shown first"),
            Entry("WordNum", "tinyuint"),
            Entry("Words", "string")
                .Count(3)
                .Size("NAME_LEN")
                .Refer("WordNum")
                .SizeInfo("smalluint"),
            Entry("Letter", "wchar"),
        }),
        Meta::Union("Body").Id(20).Entries({
            Entry("Ping", "Ping").Id("CMD_PING"),
            Entry("Data", "Data").Id("CMD_DATA"),
            Entry("Text", "Text").Id("CMD_TEXT"),
        }),
        Meta::Struct("Head").SizeInfo("HeadLen").Entries({
            Entry("Magic", "smalluint").Default("MAGIC"),
            Entry("HeadLen", "smalluint"),
            Entry("BodyLen", "smalluint"),
            Entry("Cmd", "smalluint").BindMacrosGroup("Cmd"),
            Entry("Ver", "int"),
        }),
        Meta::Struct("Pkg")
            .Id(1)
            .Version(1, 3)
            .VersionIndicator("Head.Ver")
            .Desc("a package")
            .Entries({
                Entry("Head", "Head"),
                Entry("Body", "Body").Select("Head.Cmd").SizeInfo("Head.BodyLen"),
                Entry("Extra", "int").Version(2).Default("7"),
                Entry("Tail", "wstring").Size(4).Version(3),
            }),
        Meta::Union("AnyValue")
            .Entries({
                Entry("Fallback", "int"),
                Entry("Small", "int16").IdRange("10", "19"),
                Entry("Big", "int64").IdRange("20", "29"),
                Entry("Money", "money").Id(40),
            }),
        Meta::Union("Strict").Entries({
            Entry("One", "int").Id(1),
            Entry("Two", "int").Id(2),
        }),
        Meta::Struct("Values").Id(-5).Entries({
            Entry("Kind", "int"),
            Entry("Value", "AnyValue").Select("Kind"),
            Entry("Pick", "int"),
            Entry("Choice", "Strict").Select("Pick").SizeInfo("tinyuint"),
            Entry("Hidden", "uint").NotPacked(),
            Entry("Ratio", "float"),
            Entry("When", "datetime"),
            Entry("Clock", "time"),
        }),
        Meta::Struct("Prefixed")
            .SizeInfo("smalluint")
            .Version(2, 2)
            .Entries({
                Entry("A", "int"),
                Entry("B", "string").Size(8).SizeInfo("tinyuint"),
            }),
        Meta::Struct("Empty"),
        Meta::Struct("QOSSSRep").Entries({Entry("X", "int")}),
        Meta::Struct("QosSSAdInfo").Entries({Entry("Y", "int")}),
        Meta::Struct("abc").Entries({Entry("Z", "char")}),
    };
    return table;
}

// Member M0 has no id; member k takes ids 100+10k to 104+10k, so k = 3 gives 130..134 and no two
// ranges touch. A |members| of 1 or less leaves only M0, and Holder selects the union by its Sel
// member.
LibTable WideUnion(int members) {
    LibTable table;
    table.name = "wide_union";
    Meta wide = Meta::Union("Wide");
    wide.Add(Entry("M0", "int"));
    for (int k = 1; k < members; ++k) {
        std::string name = "M";
        name += std::to_string(k);
        wide.Add(Entry(name, "int")
                     .IdRange(std::to_string(100 + 10 * k), std::to_string(104 + 10 * k)));
    }
    table.metas.push_back(wide);
    table.metas.push_back(Meta::Struct("Holder").Entries({
        Entry("Sel", "int"),
        Entry("U", "Wide").Select("Sel"),
    }));
    return table;
}

// Builds Level0 to Level(levels-1), each holding its successor as Next and the last holding an int
// Leaf; with levels = 3 the path "Next.Next.Leaf" runs from Level0 to the leaf. Unlike Shapes,
// each meta names one pushed after it, and a |levels| of 0 or less gives no metas.
LibTable DeepNesting(int levels) {
    LibTable table;
    table.name = "deep";
    for (int i = 0; i < levels; ++i) {
        std::string name = "Level";
        name += std::to_string(i);
        if (i + 1 == levels) {
            table.metas.push_back(Meta::Struct(name).Entries({Entry("Leaf", "int")}));
        } else {
            table.metas.push_back(
                Meta::Struct(name).Entries({Entry("Next", "Level" + std::to_string(i + 1))}));
        }
    }
    return table;
}

}  // namespace vdr::builder::samples
