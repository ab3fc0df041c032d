/*
 * Reads Intel HEX text into checked records, then turns good records into a FirmwareImage: a
 * bank-keyed byte map, a data checksum, the self-description read from 0x4000 onward, and, for
 * variants whose row asks for it, a block table. ParseHexText checks the syntax of each line and
 * then applies CheckRecordsProgrammable, so AnalyzeHexRecords is meant to run on its output. Every
 * pass over the records starts in bank 0 and follows segment records through BankOfSegment.
 * BlockBuilder packs data into page-sized blocks, and HexRecordText, BlockTableRecords and
 * HexFileText write the table back as HEX text in table order.
 */
#include "app/core/firmware_image.h"

#include <algorithm>

#include "app/core/acceptor_variants.h"
#include "app/core/hex_digits.h"

namespace kovrin {

namespace {

// Any character outside 0-9, A-F and a-f gives -1, which the parser reports as a bad character.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::string LineError(int line, const std::string& what)
{
    return "Line " + std::to_string(line) + " of the firmware file " + what;
}

// Bank goes in bits 16 and up and the address in the low 16 bits; bank 2, address 0x4001 gives
// 0x24001.
uint32_t Key(uint8_t bank, uint16_t address)
{
    return uint32_t(bank) << 16 | address;
}

}  // namespace

HexParseResult ParseHexText(std::string_view text)
{
    HexParseResult result;
    int lineNo = 0;
    size_t pos = 0;
    bool ended = false;
    // Lines end at LF, and a last line without one still counts; pos can pass text.size() after
    // it, which ends the loop.
    while (pos < text.size() && !ended) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string_view::npos)
            eol = text.size();
        std::string_view line = text.substr(pos, eol - pos);
        pos = eol + 1;
        ++lineNo;
        // Trimming CR and blanks lets CR LF files parse; a line left empty is skipped but still
        // advances lineNo, so errors name the right line.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        if (line.empty())
            continue;
        if (line[0] != ':')
            return {{}, LineError(lineNo, "does not start with ':'.")};
        // The minimum is ':' plus five bytes (count, two address bytes, type, checksum), which is
        // 10 digits; the digits after ':' must pair up.
        if (line.size() < 11 || (line.size() - 1) % 2 != 0)
            return {{}, LineError(lineNo, "has a wrong length.")};
        Bytes bytes;
        for (size_t i = 1; i + 1 < line.size(); i += 2) {
            const int hi = HexDigit(line[i]);
            const int lo = HexDigit(line[i + 1]);
            if (hi < 0 || lo < 0)
                return {{}, LineError(lineNo, "holds a character that is not a hex digit.")};
            bytes.push_back(uint8_t(hi * 16 + lo));
        }
        // Count plus five framing bytes: count 0x10 needs 21 bytes, which is 42 digits after ':'.
        if (bytes[0] + 5u != bytes.size())
            return {{}, LineError(lineNo, "has a byte count that does not match its length.")};
        // Every byte, the checksum included, must add to 0 modulo 256.
        uint8_t sum = 0;
        for (uint8_t b : bytes)
            sum = uint8_t(sum + b);
        if (sum != 0)
            return {{}, LineError(lineNo, "has a wrong checksum.")};
        HexRecord r;
        r.address = uint16_t(bytes[1] << 8 | bytes[2]);
        r.type = bytes[3];
        // Data is what lies between the type byte and the checksum.
        r.data.assign(bytes.begin() + 4, bytes.end() - 1);
        r.line = lineNo;
        switch (r.type) {
        case HexData:
        case HexSegmentAddress:
            result.records.push_back(std::move(r));
            break;
        case HexEndOfFile:
            result.records.push_back(std::move(r));
            ended = true;  // whatever follows is not part of the image
            break;
        case 0x03:  // start addresses mean nothing to the boot loader
        case 0x05:
            break;
        default:
            return {{}, LineError(lineNo, "has record type " + std::to_string(r.type) + ", which is not used here.")};
        }
    }
    // A file is refused without an end-of-file record, even when every line passed.
    if (!ended)
        return {{}, "The firmware file has no end-of-file record."};
    if (std::string error = CheckRecordsProgrammable(result.records); !error.empty())
        return {{}, std::move(error)};
    return result;
}

uint8_t ImageVariantOf(uint8_t code)
{
    // A code is kept only if KnownVariantOr0 returns it unchanged and its row names images;
    // anything else becomes 0.
    return code == KnownVariantOr0(code) && VariantRow(code).ImageName != nullptr ? code : 0;
}

std::string ImageVariantName(uint8_t variant)
{
    const char* name = VariantRow(ImageVariantOf(variant)).ImageName;
    return name;
}

std::optional<uint8_t> FirmwareImage::ByteAt(uint8_t bank, uint16_t address) const
{
    const auto it = memory.find(Key(bank, address));
    if (it == memory.end())
        return std::nullopt;
    return it->second;
}

// Only 0x00, 0x10, 0x20 and 0x30 switch the bank, so a segment record with any other first byte
// leaves the records after it in the current bank.
uint8_t BankOfSegment(uint8_t code, uint8_t current)
{
    switch (code) {
    case 0x00:
        return 0;
    case 0x10:
        return 1;
    case 0x20:
        return 2;
    case 0x30:
        return 3;
    default:
        return current;
    }
}

namespace {

std::string Hex4(uint32_t value)
{
    // Gives four upper-case digits with the low nibble last, so 0x4A1 becomes "04A1"; bits above
    // 16 are dropped.
    static const char digits[] = "0123456789ABCDEF";
    std::string s(4, '0');
    for (int i = 3; i >= 0; --i, value >>= 4)
        s[size_t(i)] = digits[value & 0xF];
    return s;
}

bool WholeBankSegment(const Bytes& data)
{
    // Only the segment data 0000, 1000, 2000 or 3000 names the start of a bank.
    return data.size() == 2 && data[1] == 0 && (data[0] == 0x00 || data[0] == 0x10 || data[0] == 0x20 || data[0] == 0x30);
}

std::string SegmentText(const Bytes& data)
{
    std::string s;
    for (uint8_t b : data)
        s += ByteToHex(b);
    // An empty segment record still gets something to name in the message.
    return s.empty() ? "(none)" : s;
}

}  // namespace

std::string CheckRecordsProgrammable(const std::vector<HexRecord>& records)
{
    constexpr uint32_t BankSize = 0x10000;
    // Line that wrote each address of the four banks; 0 for none yet.
    std::vector<int> writtenBy(4 * BankSize, 0);
    uint8_t bank = 0;
    for (const HexRecord& r : records) {
        if (r.type == HexSegmentAddress) {
            // The boot loader addresses whole banks only: any other segment would put the records
            // that follow somewhere else than the file says.
            if (!WholeBankSegment(r.data))
                return LineError(r.line, "sets segment " + SegmentText(r.data) +
                                             ", which is not the start of bank 0, 1, 2 or 3; its records could "
                                             "not be programmed where the file puts them.");
            // WholeBankSegment has passed, so data[0] is one of the four bank codes.
            bank = BankOfSegment(r.data[0], bank);
        }
        if (r.type != HexData || r.data.empty())
            continue;
        // A record at 0xFFF0 with 0x20 bytes ends at 0x10010 and is refused; this keeps the index
        // below within its bank.
        if (uint32_t(r.address) + r.data.size() > BankSize)
            return LineError(r.line, "runs past address FFFF; its end could not be programmed.");
        for (size_t i = 0; i < r.data.size(); ++i) {
            // bank is at most 3 and address + i is below 0x10000, so the index stays under 4 *
            // BankSize.
            int& by = writtenBy[bank * BankSize + r.address + i];
            // Line numbers start at 1, so 0 can mean "not written yet".
            if (by != 0)
                return LineError(r.line, "writes address " + Hex4(uint32_t(r.address + i)) + ", which line " +
                                             std::to_string(by) + " writes already.");
            by = r.line;
        }
    }
    return {};
}

namespace {

bool Blank(const Bytes& data)
{
    // Erased flash reads 0xFF; an empty range also counts as blank.
    return std::all_of(data.begin(), data.end(), [](uint8_t b) { return b == 0xFF; });
}

// Packs data records into page blocks; address and end-of-file records are blocks of their own.
class BlockBuilder {
public:
    explicit BlockBuilder(std::vector<FlashBlock>& table) : table_(table) {}

    // Closing first makes data after a segment or end-of-file record open a new block instead of
    // joining one before it.
    void Other(const HexRecord& r)
    {
        Close();
        if (r.type == HexSegmentAddress && !r.data.empty())
            bank_ = BankOfSegment(r.data[0], bank_);
        table_.push_back({r.address, r.type, r.data});
    }

    // Each piece comes from the caller already split at page ends, so it never crosses a page.
    void Data(uint16_t x, const Bytes& piece)
    {
        if (x < ImageStart)
            return;
        // This is the last address of x's page: x = 0x4085 lies in 0x4080..0x40FF, so pageEnd is
        // 0x40FF.
        const auto pageEnd = static_cast<uint32_t>((x / FlashPage + 1) * FlashPage - 1);
        if (x == ImageStart) {
            Start(x, piece, pageEnd);  // the image's first page always opens a block
        } else if (!open_ || x > end_ || x != next_) {
            Close();
            if (Blank(piece))
                return;
            // 0xF600 is a multiple of 128, so a block opened lower ends by 0xF5FF, and no bank-0
            // byte from 0xF600 on reaches the table.
            if (bank_ == 0 && x >= BankZeroImageEnd) {
                next_ = end_ = 0;
                return;
            }
            Start(x, piece, pageEnd);
        } else if (Blank(piece)) {
            Close();  // erased memory needs no programming
            next_ = end_ = 0;
        } else {
            // Appending to back() holds because only Start pushes while a block is open; Other
            // closes the block before it pushes.
            Bytes& data = table_.back().data;
            data.insert(data.end(), piece.begin(), piece.end());
            next_ = x + uint32_t(piece.size());
        }
    }

private:
    void Start(uint16_t x, const Bytes& piece, uint32_t pageEnd)
    {
        table_.push_back({x, HexData, piece});
        open_ = true;
        end_ = pageEnd;
        next_ = x + uint32_t(piece.size());
    }
    void Close() { open_ = false; }

    std::vector<FlashBlock>& table_;
    bool open_ = false;
    // Last address the open block may reach, which is the end of its page.
    uint32_t end_ = 0;
    // Address the next piece must start at to join the open block.
    uint32_t next_ = 0;
    uint8_t bank_ = 0;
};

}  // namespace

FirmwareImage AnalyzeHexRecords(const std::vector<HexRecord>& records)
{
    FirmwareImage image;
    // Sums every data byte of every bank, blank bytes included; 278 keeps the low 16 bits.
    uint32_t checksum = 0;
    uint8_t bank = 0;
    bool found = false;
    for (const HexRecord& r : records) {
        if (r.type == HexSegmentAddress && !r.data.empty())
            bank = BankOfSegment(r.data[0], bank);
        if (r.type != HexData)
            continue;
        for (size_t i = 0; i < r.data.size(); ++i) {
            checksum += r.data[i];
            image.memory[Key(bank, uint16_t(r.address + i))] = r.data[i];
        }
        // The first non-blank data record at 0x4000 fixes the variant from its first byte and the
        // bank the description is read from.
        if (!found && r.address == ImageStart && !r.data.empty() && !Blank(r.data)) {
            found = true;
            image.ImageVariant = ImageVariantOf(r.data[0]);
            image.descriptionBank = bank;
        }
    }
    image.ImageChecksum = checksum % 65536;

    // Addresses missing from the file read as 0, so the texts can hold NUL characters.
    const auto text = [&](uint16_t first, int count) {
        std::string s;
        for (int i = 0; i < count; ++i)
            s += char(image.ByteAt(image.descriptionBank, uint16_t(first + i)).value_or(0));
        return s;
    };
    const auto byte = [&](uint16_t at) { return image.ByteAt(image.descriptionBank, at).value_or(0); };
    if (found) {
        image.name = text(0x4001, 9);
        image.description = text(0x400A, 11);
        image.revision = text(0x4015, 4);
        image.ImageCode = byte(0x4019);
        image.setupRevision = byte(0x401A);
        image.calibrationRevision = byte(0x401B);
        image.eepromAddress = uint16_t(byte(0x401C) << 8 | byte(0x401D));
    }

    // For variants whose row does not ask for analysis, the block table stays empty and analysed
    // stays false.
    if (!VariantRow(image.ImageVariant).ImageAnalysed)
        return image;  // no block table for these
    BlockBuilder builder(image.BlockTable);
    for (const HexRecord& r : records) {
        if (r.type != HexData) {
            builder.Other(r);
            continue;
        }
        // A record running past its page is split at the page end.
        size_t done = 0;
        while (done < r.data.size()) {
            const uint32_t x = uint32_t(r.address) + uint32_t(done);
            if (x > 0xFFFF)
                break;  // past the end of the bank's address space
            // These are the bytes left in x's page: at x = 0x40F0 room is 16, so a 32-byte record
            // goes as 16 bytes and then 16 more at 0x4100.
            const size_t room = FlashPage - x % FlashPage;
            const size_t n = std::min(room, r.data.size() - done);
            builder.Data(uint16_t(x), Bytes(r.data.begin() + long(done), r.data.begin() + long(done + n)));
            done += n;
        }
    }
    image.analysed = true;
    return image;
}

std::optional<EepromImage> ExtractConfigFromImage(const FirmwareImage& image)
{
    // Every byte must come from the description bank, from eepromAddress onward without passing
    // 0xFFFF, or nothing is returned.
    EepromImage config{};
    for (size_t i = 0; i < config.size(); ++i) {
        const uint32_t address = uint32_t(image.eepromAddress) + uint32_t(i);
        if (address > 0xFFFF)
            return std::nullopt;
        const auto b = image.ByteAt(image.descriptionBank, uint16_t(address));
        if (!b)
            return std::nullopt;
        config[i] = *b;
    }
    return config;
}

std::string HexRecordText(uint16_t address, uint8_t type, const Bytes& data)
{
    const auto count = static_cast<uint8_t>(data.size());
    std::string text = ":" + ByteToHex(count) + ByteToHex(uint8_t(address >> 8)) + ByteToHex(uint8_t(address)) +
                       ByteToHex(type);
    // The checksum is the two's complement of the byte sum, so the whole record adds to 0 as the
    // parser requires; an end record gives sum 1 and checksum FF.
    uint8_t sum = uint8_t(count + (address >> 8) + (address & 0xFF) + type);
    for (uint8_t b : data) {
        text += ByteToHex(b);
        sum = uint8_t(sum + b);
    }
    return text + ByteToHex(uint8_t(-sum));
}

std::vector<std::string> BlockTableRecords(const FirmwareImage& image)
{
    std::vector<std::string> records;
    records.reserve(image.BlockTable.size());
    for (const FlashBlock& block : image.BlockTable)
        records.push_back(HexRecordText(block.address, block.type, block.data));
    return records;
}

std::string HexFileText(const FirmwareImage& image)
{
    std::string text;
    for (const std::string& record : BlockTableRecords(image))
        text += record + "\r\n";
    return text;
}

}  // namespace kovrin
