// Data fields: the one definition syntax, the template engine, list files,
// the checks before the first board, and the bytes written into an image.
#include "production/board_field.h"
#include "production/field_template.h"
#include "production/identity.h"
#include "protocol/crc16.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace halyard {
namespace {

// Parses a definition that must be good. A failure is recorded without ending the test and an
// empty BoardField comes back, so the caller never dereferences an empty optional and its own
// checks still run.
BoardField parsed(const std::string& definition)
{
    std::string error;
    const auto field = parseBoardField(definition, error);
    EXPECT_TRUE(field) << error;
    return field.value_or(BoardField{});
}

TEST(BoardField, GoodDefinitions)
{
    // The range ends are written as colon-separated bytes, highest first, and read as one number:
    // C0:FF:EE:00:00:01 becomes 0xC0FFEE000001.
    const BoardField counter = parsed("bdaddr=counter:nvds:0x10:6,range=C0:FF:EE:00:00:01-C0:FF:EE:00:FF:FF,order=be,"
                                      "step=2,rework=keep");
    EXPECT_EQ(counter.kind, FieldKind::Counter);
    EXPECT_EQ(counter.area, "nvds");
    EXPECT_EQ(counter.offset, 0x10u);
    EXPECT_EQ(counter.width, 6u);
    EXPECT_EQ(counter.order, ByteOrder::Big);
    // Without space= the space is the field's own name.
    EXPECT_EQ(counter.space, "bdaddr");
    EXPECT_EQ(counter.rework, ReworkPolicy::Keep);
    // The pool repeats the field's space, area, offset and byte order and adds the range and step.
    // The two copies have to agree, because the pool is also used on its own, as applyIdentity
    // does with one.
    EXPECT_EQ(counter.pool.space, "bdaddr");
    EXPECT_EQ(counter.pool.first, 0xC0FFEE000001u);
    EXPECT_EQ(counter.pool.last, 0xC0FFEE00FFFFu);
    EXPECT_EQ(counter.pool.step, 2u);
    EXPECT_TRUE(counter.pool.bigEndian);
    EXPECT_EQ(counter.pool.offset, 0x10u);
    EXPECT_EQ(counter.pool.area, "nvds");
    EXPECT_TRUE(counter.given());

    // With space= the name and the space part ways, and the pool follows the space. The same
    // definition pins the defaults: rework=new and little-endian order.
    const BoardField shared = parsed("mac2=counter:data:16:4,range=1-100,space=mac");
    EXPECT_EQ(shared.space, "mac");
    EXPECT_EQ(shared.pool.space, "mac");
    EXPECT_EQ(shared.rework, ReworkPolicy::New);
    EXPECT_EQ(shared.order, ByteOrder::Little);
    EXPECT_FALSE(shared.pool.bigEndian);

    // The double quotes keep the comma inside the file name from ending the value. A list field
    // gets a space from its name just as a counter does.
    const BoardField list = parsed("serial=list:nvds:0x20:12,file=\"my, serials.csv\",column=sn,pad=0x20");
    EXPECT_EQ(list.kind, FieldKind::List);
    EXPECT_EQ(list.listFile, "my, serials.csv");
    EXPECT_EQ(list.listColumn, "sn");
    EXPECT_EQ(list.pad, 0x20);
    EXPECT_FALSE(list.listNumbers);
    EXPECT_EQ(list.space, "serial");

    // order= is accepted here because as=number makes the list numeric; BadDefinitions shows it
    // refused for a list of texts.
    const BoardField numbers = parsed("id=list:data:0:4,file=ids.txt,as=number,order=be");
    EXPECT_TRUE(numbers.listNumbers);
    EXPECT_EQ(numbers.order, ByteOrder::Big);

    const BoardField text = parsed(R"(label=text:nvds:64:32,template="KX40-{serial:06d}, \"A\" \\")");
    EXPECT_EQ(text.textTemplate, R"(KX40-{serial:06d}, "A" \)");
    EXPECT_FALSE(text.given());

    // The constant keeps its own two bytes although the field is four wide. The padding is added
    // when the field is written, so parsing must not stretch the constant.
    const BoardField bytes = parsed("magic=const:nvds:0:4,bytes=0xCAFE,pad=0xff");
    EXPECT_EQ(bytes.constant, (std::vector<std::uint8_t>{0xCA, 0xFE}));
    EXPECT_FALSE(bytes.constantIsText);
    EXPECT_EQ(bytes.pad, 0xff);
    const BoardField constText = parsed("model=const:nvds:4:8,text=KX40");
    EXPECT_TRUE(constText.constantIsText);
    EXPECT_EQ(constText.constant, (std::vector<std::uint8_t>{'K', 'X', '4', '0'}));

    // Both ends of over= are inclusive: 0-507 covers 508 bytes and stops right before the CRC's
    // own first byte at 508. The definition text is kept exactly as it was given.
    const BoardField crc = parsed("crc=crc32:nvds:508:4,over=0-507,order=be");
    EXPECT_EQ(crc.kind, FieldKind::Crc32);
    EXPECT_EQ(crc.overFirst, 0u);
    EXPECT_EQ(crc.overLast, 507u);
    EXPECT_EQ(crc.definition, "crc=crc32:nvds:508:4,over=0-507,order=be");
    EXPECT_EQ(parsed("c=crc16:data:0x10:2,over=0x0-0xf").overLast, 15u);
}

TEST(BoardField, BadDefinitions)
{
    struct Case {
        const char* definition;
        const char* error;  // after "DEFINITION: "
    };
    // The limits are probed one step outside: width 9 where 8 is the most, 257 where 256 is, value
    // 256 in a one-byte field, pad=256 for one byte. The range 0-0xFFFFFFFFFFFFFFFF fits in its 8
    // bytes but holds 2^64 values, a count that a 64-bit number cannot hold, so it is refused for
    // its size and not for its width.
    const Case cases[] = {
        {"serial", "a field is NAME=KIND:AREA:OFFSET:WIDTH[,KEY=VALUE]..."},
        {"=counter:nvds:0:4,range=1-2", "a field's name is letters, digits, '-' and '_', 1 to 32 of them, not ''"},
        {"se rial=counter:nvds:0:4,range=1-2",
         "a field's name is letters, digits, '-' and '_', 1 to 32 of them, not 'se rial'"},
        {"s=counter:nvds:0,range=1-2", "a field is NAME=KIND:AREA:OFFSET:WIDTH[,KEY=VALUE]..., not 'counter:nvds:0' "
                                       "after the name"},
        {"s=number:nvds:0:4", "the kind is counter, list, text, const, crc16 or crc32, not 'number'"},
        {"s=counter:app:0:4,range=1-2", "the area is nvds or data, not 'app'"},
        {"s=counter:nvds:0x:4,range=1-2",
         "the offset is a byte offset inside the image (decimal or 0x hexadecimal), not '0x'"},
        {"s=counter:nvds:0:9,range=1-2", "the width of a counter field is 1 to 8 bytes, not '9'"},
        {"s=crc16:nvds:0:4,over=4-9", "the width of a crc16 field is 2 bytes, not '4'"},
        {"s=crc32:nvds:0:2,over=4-9", "the width of a crc32 field is 4 bytes, not '2'"},
        {"s=text:nvds:0:257,template=x", "the width of a text field is 1 to 256 bytes, not '257'"},
        {"serial=list:nvds:0x20:12", "file= is missing"},
        {"s=counter:nvds:0:4", "range= is missing"},
        {"s=text:nvds:0:4", "template= is missing"},
        {"s=crc32:nvds:0:4", "over= is missing"},
        {"s=const:nvds:0:4", "a const field takes bytes= or text=; neither is given"},
        {"s=const:nvds:0:4,bytes=00,text=a", "a const field takes bytes= or text=, not both"},
        {"s=counter:nvds:0:4,range=1-2,colour=red",
         "a counter field takes range=, order=, step=, space= and rework=, not colour="},
        {"s=text:nvds:0:4,template=x,space=y", "a text field takes template= and pad=, not space="},
        {"s=crc16:nvds:0:2,over=4-9,pad=0", "a crc16 field takes over= and order=, not pad="},
        {"s=counter:nvds:0:4,range=1-2,order=be,order=le", "order= is given twice"},
        {"s=counter:nvds:0:4,range=1-2,order=middle", "order= is le or be, not 'middle'"},
        {"s=counter:nvds:0:4,range=1-2,rework=maybe", "rework= is new, keep or refuse, not 'maybe'"},
        {"s=counter:nvds:0:4,range=1-2,step=0", "step= is a whole number from 1, not '0'"},
        {"s=counter:nvds:0:4,range=1-2,space=a.b", "space= is letters, digits, '-' and '_', 1 to 32 of them, not 'a.b'"},
        {"s=counter:nvds:0:4,range=1", "range= takes FIRST-LAST (decimal, 0x hexadecimal or bytes like "
                                       "C0:FF:EE:00:00:01), not '1'"},
        {"s=counter:nvds:0:4,range=9-2", "range=: FIRST is above LAST in '9-2'"},
        {"s=counter:nvds:0:1,range=1-256", "range=: 256 does not fit in 1 byte"},
        {"s=counter:nvds:0:8,range=0-0xFFFFFFFFFFFFFFFF", "range= '0-0xFFFFFFFFFFFFFFFF' holds more values than a "
                                                          "record can count"},
        {"s=list:nvds:0:4,file=a,as=words", "as= is text or number, not 'words'"},
        {"s=list:nvds:0:9,file=a,as=number", "a list of numbers is 1 to 8 bytes wide, not 9"},
        {"s=list:nvds:0:4,file=a,order=be", "order= is for a list of numbers (as=number)"},
        {"s=list:nvds:0:4,file=a,as=number,pad=32", "pad= is for a list of texts, not of numbers"},
        {"s=list:nvds:0:4,file=", "file= is empty"},
        {"s=text:nvds:0:4,template=x,pad=256", "pad= is one byte (0 to 255 or 0x00 to 0xFF), not '256'"},
        {"s=text:nvds:0:4,template=a{b", "the template 'a{b': a '{' without its '}' ({{ is a brace)"},
        {"s=text:nvds:0:4,template=a}b", "the template 'a}b': a '}' without its '{' (}} is a brace)"},
        {"s=text:nvds:0:4,template={b:x}", "the template '{b:x}': {b:x} has an unknown format 'x' (d, 0Nd, hex, "
                                           "hex:N or hex:-N, N from 1 to 8)"},
        {"s=text:nvds:0:4,template=a\"b", "template= holds a double quote; write the value in double quotes, with "
                                          "\\\" inside"},
        {"s=text:nvds:0:4,template=\"ab", "template= opens a double quote that is not closed"},
        {"s=text:nvds:0:4,template=\"ab\"c", "template= has text after its closing double quote"},
        {"s=text:nvds:0:4,template=\"a\\nb\"", "template= holds a '\\' that is not \\\" or \\\\"},
        {"s=text:nvds:0:4,template=x,pad", "'pad' is not KEY=VALUE"},
        {"s=const:nvds:0:4,bytes=ABC", "bytes= is hexadecimal, two digits a byte (0x in front or not), not 'ABC'"},
        {"s=const:nvds:0:2,bytes=010203", "bytes= is 3 bytes, more than the field's 2 bytes"},
        {"s=const:nvds:0:2,text=KX40", "text= is 4 bytes, more than the field's 2 bytes"},
        {"s=crc32:nvds:0:4,over=9-4", "over=: FIRST is above LAST in '9-4'"},
        {"s=crc32:nvds:0:4,over=all", "over= takes FIRST-LAST, byte offsets of the image (decimal or 0x "
                                      "hexadecimal), not 'all'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.definition);
        std::string error;
        EXPECT_FALSE(parseBoardField(c.definition, error));
        // The whole message is compared, with the definition in front, so a change of wording in
        // the parser has to be made in the table too.
        EXPECT_EQ(error, std::string(c.definition) + ": " + c.error);
    }
}

TEST(FieldTemplate, Renders)
{
    // The members are: whether the source is a number, its value, its width in bytes, and its
    // text. The width matters to the hex formats, which print two digits for each byte of the
    // field and not for the size of the value.
    const std::map<std::string, TemplateSource> sources = {
        {"serial", {true, 123, 4, std::nullopt}},
        {"bdaddr", {true, 0xC0FFEE0A0B0C, 6, std::nullopt}},
        {"name", {false, 0, 0, std::string("Board")}},
    };
    // Returns a pointer into the map, or null for an unknown name. The map must therefore outlive
    // the rendering.
    const auto lookup = [&](const std::string& name) -> const TemplateSource* {
        const auto found = sources.find(name);
        return found == sources.end() ? nullptr : &found->second;
    };
    // 123 in a 4-byte field gives 0000007B in hex. hex:3 takes the first three bytes of bdaddr
    // (C0FFEE) and hex:-3 the last three (0A0B0C). 02d sets a minimum of digits and cuts nothing,
    // so 123 stays 123. In {{{name}}} the outer pairs become single braces around the value.
    const std::pair<const char*, const char*> cases[] = {
        {"KX40-{serial:06d}", "KX40-000123"},
        {"KX40-{serial}", "KX40-123"},
        {"{serial:d}/{serial:02d}", "123/123"},
        {"HAL-{bdaddr:hex:-3}", "HAL-0A0B0C"},
        {"{bdaddr:hex:3}", "C0FFEE"},
        {"{bdaddr:hex}", "C0FFEE0A0B0C"},
        {"{serial:hex}", "0000007B"},
        {"{{{name}}}", "{Board}"},
        {"}}{{", "}{"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        std::string error;
        const auto parts = parseTemplate(text, error);
        ASSERT_TRUE(parts) << error;
        for (const TemplatePart& part : *parts) {
            // Literal parts are skipped because their text is plain output and not a field name;
            // looking it up would give null, which the next line dereferences.
            if (part.format != TemplatePart::Format::Literal) {
                EXPECT_EQ(templateUseError(part, *lookup(part.text)), "");
            }
        }
        EXPECT_EQ(renderTemplate(*parts, lookup), expected);
    }

    std::string error;
    // The template itself parses, since 5 lies within 1 to 8. That serial has just 4 bytes shows
    // when the part is held against its source, which is why the use check is separate from the
    // parser.
    const TemplatePart hex = parseTemplate("{serial:hex:-5}", error)->front();
    EXPECT_EQ(templateUseError(hex, sources.at("serial")), "'serial' has 4 bytes, fewer than {serial:hex:-5} takes");
    const TemplatePart decimal = parseTemplate("{name:d}", error)->front();
    EXPECT_EQ(templateUseError(decimal, sources.at("name")), "'name' is a text, not a number");
    // These fail on syntax alone: an empty name, byte counts 0 and 9 outside 1 to 8, a digit count
    // without its leading zero, a digit count of zero, a second format, a control character, and a
    // brace inside a name.
    for (const char* bad : {"{}", "{a:hex:0}", "{a:hex:9}", "{a:6d}", "{a:00d}", "{a:b:c}", "\x01", "{a{b}"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parseTemplate(bad, error));
    }
}

class FieldListTest : public ::testing::Test {
protected:
    // Writes the content to a file and parses a field that points at it, without reading the list.
    // The file name is the same on each call, so a field has to be read before the next call
    // replaces its content. The extra keys are appended as they stand and need their own leading
    // comma.
    BoardField listField(const std::string& content, const std::string& extra = "", unsigned width = 12)
    {
        const std::string path = m_folder.writeText("l", content);
        return parsed("serial=list:nvds:0:" + std::to_string(width) + ",file=" + path + extra);
    }
    std::string path(const std::string& name) const { return m_folder.path(name); }

    test::TempFolder m_folder;
};

TEST_F(FieldListTest, ReadsLinesAndCsvColumns)
{
    // The byte order mark, the carriage returns and the blanks and tabs around a value are
    // dropped, and empty lines are skipped. The space inside KX40 003 is part of the value and
    // stays.
    BoardField lines = listField("\xEF\xBB\xBF KX40-001 \r\n\r\n\tKX40-002\nKX40 003\n\n");
    std::string error;
    ASSERT_TRUE(readFieldList(lines, error)) << error;
    EXPECT_EQ(lines.listValues, (std::vector<std::string>{"KX40-001", "KX40-002", "KX40 003"}));

    // The quoted notes hold a comma, doubled quotes and a line break, none of which may end the
    // value or the row. The row of bare commas is skipped like an empty line, and the blanks
    // around KX40-003 are trimmed.
    BoardField csv = listField("id,sn,note\r\n1,KX40-001,\"first, \"\"best\"\"\"\n"
                               "2,\"KX40-002\",\"two\nlines\"\n,,\n3, KX40-003 ,x",
                               ",column=sn");
    ASSERT_TRUE(readFieldList(csv, error)) << error;
    EXPECT_EQ(csv.listValues, (std::vector<std::string>{"KX40-001", "KX40-002", "KX40-003"}));

    // The texts stay as written while the numbers go into a parallel list: 0x10 is 16, 17 is
    // decimal, and 00:00:00:12 is hexadecimal bytes, so 18.
    BoardField numbers = listField("0x10\n17\n00:00:00:12\n", ",as=number,order=be", 4);
    ASSERT_TRUE(readFieldList(numbers, error)) << error;
    EXPECT_EQ(numbers.listValues, (std::vector<std::string>{"0x10", "17", "00:00:00:12"}));
    EXPECT_EQ(numbers.listNumbersRead, (std::vector<std::uint64_t>{16, 17, 18}));
}

TEST_F(FieldListTest, RefusesWithTheLine)
{
    struct Case {
        const char* content;
        const char* extra;
        const char* error;  // after the file's path
    };
    const Case cases[] = {
        {"A\nB\n\nKX40-000123\nC\nKX40-000123\n", "", ":6: KX40-000123 is given twice (first on line 4)"},
        {"\n \n\r\n", "", ": the list holds no values"},
        {"", "", ": the list holds no values"},
        {"1\nx2\n", ",as=number", ":2: x2 is not a number (decimal, 0x hexadecimal or bytes like C0:FF:EE:00:00:01)"},
        {"1\n0x1FF\n", ",as=number,order=le", ":2: 0x1FF does not fit in 1 byte"},
        {"16\n0x10\n", ",as=number", ":2: 0x10 is given twice (first on line 1)"},
        {"A\nKX40-0000000001\n", "", ":2: KX40-0000000001 is 15 characters, more than the field's 12 bytes"},
        {"A\nK\xC3\xA4se\n", "", ":2: 'K\xC3\xA4se' holds a byte that is not printable ASCII (0xC3)"},
        {"A\nB\tC\n", "", ":2: 'B\tC' holds a byte that is not printable ASCII (0x09)"},
        {"A B\n", ",pad=32", ":1: 'A B' holds the pad byte 0x20, which ends the value on the board"},
        {"id,sn\n1,A\n2,A\n", ",column=sn", ":3: A is given twice (first on line 2)"},
        {"id,serial\n1,A\n", ",column=sn", ":1: the header has no column 'sn' (it has id, serial)"},
        {"id,sn\n1,A\n2\n", ",column=sn", ":3: the row has no value in column 'sn'"},
        {"id,sn\n1,\"A\n", ",column=sn", ":2: a double quote is not closed"},
        {"id,sn\n1,\"A\"B\n", ",column=sn", ":2: text after a closing double quote"},
        {"id,sn\n1,A\"B\n", ",column=sn", ":2: a double quote inside a value that does not start with one"},
        {"id,sn\n", ",column=sn", ": the list holds no values"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        // Numeric cases get a one-byte field, so that 0x1FF is too large. Text cases get 12 bytes,
        // which the 15 characters of KX40-0000000001 exceed.
        BoardField field = listField(c.content, c.extra, std::string(c.extra).find("number") != std::string::npos ? 1 : 12);
        std::string error;
        EXPECT_FALSE(readFieldList(field, error));
        EXPECT_EQ(error, path("l") + c.error);
        // A refused list leaves no values behind, not even the good ones above the faulty line.
        EXPECT_TRUE(field.listValues.empty());
    }

    BoardField missing = parsed("serial=list:nvds:0:12,file=" + path("none.txt"));
    std::string error;
    EXPECT_FALSE(readFieldList(missing, error));
    // Just the start of the message is compared; the reason in the parentheses is left open.
    EXPECT_TRUE(error.starts_with(path("none.txt") + ": the list file cannot be read (")) << error;
}

// Fields in an NVDS image of 512 bytes that the run writes.
class BoardFieldsTest : public ::testing::Test {
protected:
    // NVDS has to be among the downloads, as a field in an image that the run does not write is
    // refused. The bytes are filled with the low eight bits of 7 times their offset, so a byte
    // that no field touched can be recognised afterwards.
    BoardFieldsTest()
    {
        m_options.downloadNvds = true;
        m_images->nvds.length = 512;
        for (std::size_t i = 0; i < 512; ++i)
            m_images->nvds.bytes[i] = static_cast<std::uint8_t>(i * 7);
    }

    // Parses a list field and reads its file at once, since the check before the first board
    // refuses a list that has not been read. The counter gives each call a file of its own, so
    // several lists can exist side by side. file= is appended here and must not stand in the
    // definition.
    BoardField list(const std::string& definition, const std::string& content)
    {
        const std::string file = m_folder.writeText("list-" + std::to_string(++m_lists), content);
        BoardField field = parsed(definition + ",file=" + file);
        std::string error;
        EXPECT_TRUE(readFieldList(field, error)) << error;
        return field;
    }

    // Returns the first objection as text; an empty string means that the fields may run.
    std::string check(const std::vector<BoardField>& fields) { return boardFieldsError(fields, m_options, *m_images); }

    test::TempFolder m_folder;
    int m_lists = 0;
    OperationOptions m_options;
    std::unique_ptr<RunImages> m_images = std::make_unique<RunImages>();
};

TEST_F(BoardFieldsTest, RefusesBeforeTheFirstBoard)
{
    // These two fields are part of each case in the table. serial takes bytes 64-75 and its
    // longest entry has 11 characters; bdaddr takes bytes 16-21 and its longest decimal value is
    // 999999, with 6 digits. The expected lengths and overlaps below follow from these numbers.
    const BoardField serial = list("serial=list:nvds:0x40:12", "KX40-000001\nKX40-01\n");
    const BoardField bdaddr = parsed("bdaddr=counter:nvds:0x10:6,range=1-999999,order=be");
    struct Case {
        std::vector<std::string> definitions;
        const char* error;
    };
    // Text widths are checked against the longest text the sources can give. KX40- and an
    // 11-character serial make 16, too long for 12 bytes. In the nested case A and eight digits
    // fill the 9 bytes of inner; the two angle brackets and 423F, the low two bytes of 999999
    // (0xF423F), bring outer to 15. Positions use inclusive ends: 8 bytes from 508 would need 516,
    // and over=0-512 already reaches one byte past a 512-byte image.
    const Case cases[] = {
        {{"label=text:nvds:0x80:16,template=KX40-{seriel}"},
         "the field 'label': the template 'KX40-{seriel}' names no field 'seriel'"},
        {{"label=text:nvds:0x80:16,template={label}"}, "the field 'label': the template '{label}' names the field itself"},
        {{"crc=crc16:nvds:0x1fe:2,over=0-0x1fd", "label=text:nvds:0x80:16,template={crc}"},
         "the field 'label': the template '{crc}' names the CRC field 'crc'; a CRC is computed after the texts"},
        {{"label=text:nvds:0x80:16,template={serial:d}"},
         "the field 'label': the template '{serial:d}' cannot take it: 'serial' is a text, not a number"},
        {{"label=text:nvds:0x80:16,template={bdaddr:hex:7}"},
         "the field 'label': the template '{bdaddr:hex:7}' cannot take it: 'bdaddr' has 6 bytes, fewer than "
         "{bdaddr:hex:7} takes"},
        {{"a=text:nvds:0x80:8,template=x{b}", "b=text:nvds:0x90:8,template=y{a}"},
         "the templates name each other in a cycle: a -> b -> a"},
        {{"big=counter:nvds:0x1fc:8,range=1-2"}, "the field 'big' at offset 508 (8 bytes) lies beyond the NVDS image "
                                                 "of 512 bytes"},
        {{"d=counter:data:0:4,range=1-2"}, "the field 'd' goes into the data image, which this run does not write"},
        {{"label=text:nvds:0x80:12,template=KX40-{serial}"},
         "the field 'label' is 12 bytes wide, but its template 'KX40-{serial}' can make a text of 16 characters "
         "('KX40-KX40-000001')"},
        {{"label=text:nvds:0x80:9,template=HAL-{bdaddr}"},
         "the field 'label' is 9 bytes wide, but its template 'HAL-{bdaddr}' can make a text of 10 characters "
         "('HAL-999999')"},
        {{"inner=text:nvds:0x80:9,template=A{bdaddr:08d}", "outer=text:nvds:0xa0:12,template=<{inner}>{bdaddr:hex:-2}"},
         "the field 'outer' is 12 bytes wide, but its template '<{inner}>{bdaddr:hex:-2}' can make a text of 15 "
         "characters ('<A00999999>423F')"},
        {{"magic=const:nvds:0x14:4,bytes=01"},
         "the fields 'bdaddr' (bytes 16-21) and 'magic' (bytes 20-23) overlap in the NVDS image"},
        {{"crc=crc32:nvds:0x1fc:4,over=0-0x1ff"},
         "the field 'crc': its range 0-511 holds its own bytes (bytes 508-511)"},
        {{"crc=crc32:nvds:0x1fc:4,over=0-0xff", "crc2=crc16:nvds:0x1f0:2,over=0x100-0x1ff"},
         "the field 'crc2': its range 256-511 holds the CRC field 'crc' (bytes 508-511); a CRC may not cover a CRC"},
        {{"crc=crc32:nvds:0x1fc:4,over=0-512"}, "the field 'crc': its range 0-512 lies beyond the NVDS image of 512 "
                                                "bytes"},
        {{"serial2=counter:nvds:0x100:4,range=1-9,space=serial"},
         "the fields 'serial' and 'serial2' share the space 'serial'; each counter or list needs a space of its own"},
        {{"bdaddr=const:nvds:0x100:1,bytes=00"}, "two fields are named 'bdaddr'"},
        {{"identity=const:nvds:0x100:1,bytes=00"},
         "the field 'identity': 'identity' is a column of the record; give the field another name"},
        {{"result=const:nvds:0x100:1,bytes=00"},
         "the field 'result': 'result' is a column of the record; give the field another name"},
        {{"serial_given=const:nvds:0x100:1,bytes=00"},
         "the field 'serial_given': a field's name may not end in _given (the export adds NAME_given columns)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // The list starts afresh for each case, with the base fields first, which is why the
        // messages about pairs name 'serial' before 'serial2' and 'bdaddr' before 'magic'.
        std::vector<BoardField> fields = {serial, bdaddr};
        for (const std::string& definition : c.definitions)
            fields.push_back(parsed(definition));
        EXPECT_EQ(check(fields), c.error);
    }

    // This definition parses and its width fits; it is refused because readFieldList was not
    // called on it.
    BoardField unread = parsed("other=list:nvds:0x100:4,file=x");
    EXPECT_EQ(check({unread}), "the field 'other': its list x has not been read or holds no values");

    // What fits exactly, a CRC over other fields, and a counter that shares no space, may run.
    EXPECT_EQ(check({serial, bdaddr, parsed("label=text:nvds:0x80:16,template=KX40-{serial}"),
                     parsed("hal=text:nvds:0x90:10,template=HAL-{bdaddr:hex:-3}"),
                     parsed("crc=crc32:nvds:0x1fc:4,over=0-0x1fb")}),
              "");
}

// An independent CRC-32: bit by bit, as the polynomial defines it.
std::uint32_t bitwiseCrc32(const std::uint8_t* bytes, std::size_t length)
{
    // The register starts as all ones and is inverted at the end. The polynomial is in its
    // bit-reversed form, so the data enters at the low end and the shift goes right.
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= bytes[i];
        // Subtracting the lowest bit from zero gives a mask: all ones when the bit is 1, so the
        // polynomial is applied, and zero when it is 0, so the step is a plain shift.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Follows one board from the check through the assignment to the image and the reported values.
TEST_F(BoardFieldsTest, WritesEveryFieldIntoTheImage)
{
    // The CRC-32 stands first on purpose: it covers 0 to 0x1ef, which holds the fields defined
    // after it, so it has to be computed after them and not in the order of definition. The CRC-16
    // covers the six bytes of bdaddr and sits at 0x1f0, just past the CRC-32's range, because a
    // CRC may not cover another.
    const std::vector<BoardField> fields = {
        parsed("crc=crc32:nvds:0x1fc:4,over=0-0x1ef"),
        parsed("bdaddr=counter:nvds:0x10:6,range=C0:FF:EE:00:00:01-C0:FF:EE:FF:FF:FF,order=be"),
        list("serial=list:nvds:0x20:12,pad=0x20", "KX40-000001\nKX40-000002\n"),
        parsed("label=text:nvds:0x40:16,template=\"L {serial}\",pad=0xff"),
        parsed("hal=text:nvds:0x50:10,template=HAL-{bdaddr:hex:-3}"),
        parsed("magic=const:nvds:0x60:4,bytes=CAFE"),
        parsed("crc16=crc16:nvds:0x1f0:2,over=0x10-0x15,order=be"),
        list("code=list:nvds:0x80:2,as=number", "0x1234\n0x5678\n"),
    };
    ASSERT_EQ(check(fields), "");
    FieldAssignment assignment;
    // A counter is assigned its value, a list the position of its entry counted from 0. Index 1
    // therefore picks KX40-000002 and 0x5678.
    assignment.counters["bdaddr"] = 0xC0FFEE0A0B0C;
    assignment.listIndex["serial"] = 1;
    assignment.listIndex["code"] = 1;
    RunImages& images = *m_images;
    const auto values = applyBoardFields(fields, assignment, images);
    const std::uint8_t* nvds = images.nvds.bytes.data();

    EXPECT_EQ(std::vector<std::uint8_t>(nvds + 0x10, nvds + 0x16),
              (std::vector<std::uint8_t>{0xC0, 0xFF, 0xEE, 0x0A, 0x0B, 0x0C}));
    // Eleven characters and one pad byte, here a blank, fill the 12 bytes.
    EXPECT_EQ(std::string(nvds + 0x20, nvds + 0x2c), "KX40-000002 ");
    // The label is built from the serial's text without that field's pad byte: 13 characters, then
    // three bytes of the label's own pad 0xff.
    EXPECT_EQ(std::string(nvds + 0x40, nvds + 0x50), "L KX40-000002\xff\xff\xff");
    EXPECT_EQ(std::string(nvds + 0x50, nvds + 0x5a), std::string("HAL-0A0B0C"));
    // The constant starts at the field's first byte, and the default pad of 0 fills the rest.
    EXPECT_EQ(std::vector<std::uint8_t>(nvds + 0x60, nvds + 0x64), (std::vector<std::uint8_t>{0xCA, 0xFE, 0, 0}));
    // Without order= the number 0x5678 is stored low byte first.
    EXPECT_EQ(nvds[0x80], 0x78);
    EXPECT_EQ(nvds[0x81], 0x56);
    const std::uint16_t crc16Value = crc16(nvds + 0x10, 6);
    EXPECT_EQ(nvds[0x1f0], crc16Value >> 8);
    EXPECT_EQ(nvds[0x1f1], crc16Value & 0xff);
    // The CRC-32 covers the fields before it as written, and is written little-endian.
    const std::uint32_t crc = bitwiseCrc32(nvds, 0x1f0);
    // The top byte is widened to an unsigned 32-bit value before the shift; as a plain int, a byte
    // of 0x80 or more would be moved into the sign bit.
    EXPECT_EQ(nvds[0x1fc] | nvds[0x1fd] << 8 | nvds[0x1fe] << 16 | std::uint32_t{nvds[0x1ff]} << 24, crc);
    EXPECT_EQ(nvds[0x0f], static_cast<std::uint8_t>(0x0f * 7));  // untouched

    char crcText[16];
    std::snprintf(crcText, sizeof crcText, "0x%08x", crc);
    // The results come in the order of definition. Counters and lists are New and carry their
    // space; texts, constants and CRCs are Derived, with an empty space. A constant is reported
    // with its padding, as 0xcafe0000. The CRC-16 row takes its value from the result itself, so
    // this comparison does not test that text.
    const std::vector<BoardFieldValue> expected = {
        {"crc", crcText, "", BoardFieldValue::Given::Derived},
        {"bdaddr", "0xc0ffee0a0b0c", "bdaddr", BoardFieldValue::Given::New},
        {"serial", "KX40-000002", "serial", BoardFieldValue::Given::New},
        {"label", "L KX40-000002", "", BoardFieldValue::Given::Derived},
        {"hal", "HAL-0A0B0C", "", BoardFieldValue::Given::Derived},
        {"magic", "0xcafe0000", "", BoardFieldValue::Given::Derived},
        {"crc16", values[6].value, "", BoardFieldValue::Given::Derived},
        {"code", "0x5678", "code", BoardFieldValue::Given::New},
    };
    EXPECT_EQ(values, expected);
    // The length is what is pinned for the CRC-16's text: 0x and four digits.
    EXPECT_EQ(values[6].value.size(), 6u);
}

TEST_F(BoardFieldsTest, ReadsWhatABoardHolds)
{
    // Reading back must undo the writing, so the same four bytes give 0x01020304 in big-endian
    // order and 0x04030201 in little-endian order.
    BoardField be = parsed("a=counter:nvds:0:4,range=1-0xFFFFFF00,order=be");
    BoardField le = parsed("a=counter:nvds:0:4,range=1-0xFFFFFF00");
    BoardField text = list("s=list:nvds:0:8,pad=0xff", "KX40\nKX41\n");
    BoardField numbers = list("n=list:nvds:0:2,as=number,order=be", "0x0102\n7\n");
    using B = std::vector<std::uint8_t>;
    EXPECT_EQ(heldFieldValue(be, B{1, 2, 3, 4}).number, 0x01020304u);
    EXPECT_EQ(heldFieldValue(le, B{1, 2, 3, 4}).number, 0x04030201u);
    // All ones and all zeros both count as a board without a value. Neither 0xFFFFFFFF nor 0 lies
    // in the range 1 to 0xFFFFFF00.
    EXPECT_TRUE(heldFieldValue(le, B{0xff, 0xff, 0xff, 0xff}).blank());
    EXPECT_TRUE(heldFieldValue(le, B{0, 0, 0, 0}).blank());
    // The text ends at the first pad byte. A text that fills the width has no pad byte and is
    // taken whole, whether or not it is in the list.
    EXPECT_EQ(heldFieldValue(text, B{'K', 'X', '4', '1', 0xff, 0xff, 0xff, 0xff}).text, "KX41");
    EXPECT_EQ(heldFieldValue(text, B{'K', 'X', '4', '1', 'A', 'B', 'C', 'D'}).text, "KX41ABCD");
    // A byte that is not printable, a pad byte in front of the text, or zeros where the pad is
    // 0xff make the whole field blank, so no part of such content is reported as a value.
    EXPECT_TRUE(heldFieldValue(text, B{'K', 0x01, '4', '1', 0xff, 0xff, 0xff, 0xff}).blank());
    EXPECT_TRUE(heldFieldValue(text, B{0xff, 'K', 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}).blank());
    EXPECT_TRUE(heldFieldValue(text, B(8, 0)).blank());
    // A number found in the list also returns the entry's text as it was written there. One that
    // is not in the list, like 9, still returns the number but no text, which tells the two apart.
    const HeldValue listed = heldFieldValue(numbers, B{1, 2});
    EXPECT_EQ(listed.number, 0x0102u);
    EXPECT_EQ(listed.text, "0x0102");
    const HeldValue unlisted = heldFieldValue(numbers, B{0, 9});
    EXPECT_EQ(unlisted.number, 9u);
    EXPECT_FALSE(unlisted.text);

    m_options.dataAddress = 0x30000;
    // A data field's address is the configurable data address plus the offset. An NVDS field
    // counts from the fixed NVDS address, which the data address set above must not move.
    EXPECT_EQ(fieldFlashAddress(parsed("a=counter:data:0x20:4,range=1-2"), m_options), 0x30020u);
    EXPECT_EQ(fieldFlashAddress(parsed("a=counter:nvds:0x20:4,range=1-2"), m_options), kNvdsAddress + 0x20);
}

TEST(BoardField, Crc32CheckValue)
{
    const std::string check = "123456789";
    // 0xCBF43926 is the well-known check value of CRC-32 for these nine digits.
    EXPECT_EQ(crc32(reinterpret_cast<const std::uint8_t*>(check.data()), check.size()), 0xCBF43926u);
    // No bytes give 0, as the initial all ones are simply inverted; the null pointer goes with a
    // length of zero.
    EXPECT_EQ(crc32(nullptr, 0), 0u);
}

TEST(IdentityPool, StepAndByteOrder)
{
    IdentityPool pool{"nvds", 0x10, 4, 100, 120, "serial"};
    // The values are written with two digits per byte of the width. Step and byte order appear in
    // the key when they differ from the defaults, so a pool with step 1 and little-endian order
    // keeps the short form.
    EXPECT_EQ(pool.key(), "nvds:0x10:4:0x00000064-0x00000078");
    EXPECT_EQ(pool.size(), 21u);
    pool.step = 5;
    pool.bigEndian = true;
    EXPECT_EQ(pool.key(), "nvds:0x10:4:0x00000064-0x00000078:step=5:be");
    // With step 5 the values are 100, 105, 110, 115 and 120, so (120 - 100) / 5 + 1 = 5. Slots
    // count from 0, which puts 115 in slot 3.
    EXPECT_EQ(pool.size(), 5u);
    EXPECT_EQ(pool.slotOf(115), 3);
    EXPECT_EQ(pool.slotOf(120), 4);
    // 116 lies between two values of the grid, and 125 is on the grid but past the last value;
    // neither has a slot.
    EXPECT_FALSE(pool.slotOf(116));
    EXPECT_FALSE(pool.slotOf(125));
    EXPECT_EQ(pool.valueAt(3), 115u);
    pool.last = 123;  // the last value on the grid is still 120
    EXPECT_EQ(pool.size(), 5u);
    pool.bigEndian = false;
    // The key carries the last value as configured, 0x7b for 123, and not the last one on the
    // grid. Two pools that hand out the same numbers can thus have different keys.
    EXPECT_EQ(pool.key(), "nvds:0x10:4:0x00000064-0x0000007b:step=5");
    // A step of 0 would never advance and cannot be divided by, so the pool is invalid and its
    // size is 0.
    pool.step = 0;
    EXPECT_FALSE(pool.valid());
    EXPECT_EQ(pool.size(), 0u);

    IdentityPool wide{"nvds", 0, 8, 0, 0xFFFFFFFFFFFFFFFF, "w"};
    EXPECT_FALSE(wide.valid());
    wide.step = 2;  // 2^63 values, one more than the record counts
    EXPECT_FALSE(wide.valid());
    // Step 4 over the full 64-bit range leaves 2^62 values, which is the 0x4000000000000000
    // expected below.
    wide.step = 4;
    EXPECT_TRUE(wide.valid());
    EXPECT_EQ(wide.size(), 0x4000000000000000u);

    auto images = std::make_unique<RunImages>();
    // A width of 3 has no matching integer type, so it shows that exactly three bytes are written,
    // highest first, from offset 2.
    IdentityPool be{"nvds", 2, 3, 0, 0xFFFFFF, "b"};
    be.bigEndian = true;
    applyIdentity(be, 0x0A0B0C, *images);
    EXPECT_EQ(images->nvds.bytes[2], 0x0A);
    EXPECT_EQ(images->nvds.bytes[3], 0x0B);
    EXPECT_EQ(images->nvds.bytes[4], 0x0C);
}

}  // namespace
}  // namespace halyard
