// Every character of the catalogue is drawn with a glyph of its own: GNUstep
// draws a character that neither the control's font nor a fallback font has
// as "?", so each character, drawn as the labels and buttons draw it, must
// look unlike a character that no font has.
#include "CocoaFixture.h"

#import <AppKit/AppKit.h>

#include "l10n/MessageTable.h"
#include "stdx/Utf8.h"

#include <set>
#include <string>

namespace zqtest {
namespace {

// The pixels of `text` drawn by a cell of `font` into a small picture.
std::string Drawn(NSString* text, NSFont* font) {
    const NSRect area = NSMakeRect(0, 0, 48, 32);
    NSImage* image = [[NSImage alloc] initWithSize:area.size];
    [image lockFocus];
    [[NSColor whiteColor] set];
    NSRectFill(area);
    NSTextFieldCell* cell = [[NSTextFieldCell alloc] initTextCell:text];
    [cell setFont:font];
    [cell drawInteriorWithFrame:area inView:nil];
    NSBitmapImageRep* pixels = [[NSBitmapImageRep alloc] initWithFocusedViewRect:area];
    [image unlockFocus];
    const std::string drawn(reinterpret_cast<const char*>([pixels bitmapData]),
                            static_cast<std::size_t>([pixels bytesPerRow] * [pixels pixelsHigh]));
    [pixels release];
    [cell release];
    [image release];
    return drawn;
}

// The fonts the window system's labels and buttons draw in.
std::vector<NSFont*> ControlFonts() {
    NSTextFieldCell* label = [[[NSTextFieldCell alloc] initTextCell:@""] autorelease];
    NSButtonCell* button = [[[NSButtonCell alloc] initTextCell:@""] autorelease];
    std::vector<NSFont*> fonts{[label font]};
    if (![[button font] isEqual:[label font]]) {
        fonts.push_back([button font]);
    }
    return fonts;
}

class GlyphTest : public CocoaWindowTest {};

TEST_F(GlyphTest, EveryCharacterOfEveryLanguageHasAGlyph) {
    // U+0378 is assigned to no character, so no font has it.
    const unichar unassigned = 0x0378;
    NSString* missing = [NSString stringWithCharacters:&unassigned length:1];
    for (NSFont* font : ControlFonts()) {
        const std::string noGlyph = Drawn(missing, font);
        ASSERT_NE(noGlyph, Drawn(@" ", font)) << "a missing character is not drawn at all";
        ASSERT_EQ(noGlyph, Drawn(@"?", font)) << "a missing character is no longer drawn as \"?\"";
        for (const auto& [index, language] : l10n::GetMessageTable()) {
            std::set<std::u16string> seen;
            for (const auto& [key, text] : language.texts) {
                const stdx::ustring units = stdx::FromUtf8(text.data(), text.size());
                for (std::size_t i = 0; i < units.size(); ++i) {
                    const std::size_t length = units[i] >= 0xD800 && units[i] < 0xDC00 ? 2 : 1;
                    const std::u16string character(units.data() + i, length);
                    i += length - 1;
                    if (character == u"?" || character == u" " || !seen.insert(character).second) {
                        continue;
                    }
                    NSString* shown = [NSString stringWithCharacters:reinterpret_cast<const unichar*>(character.data())
                                                              length:character.size()];
                    EXPECT_NE(Drawn(shown, font), noGlyph)
                        << language.code.c_str() << " " << key << ": no glyph for \"" << [shown UTF8String] << "\" in "
                        << [[font fontName] UTF8String];
                }
            }
        }
    }
}

}  // namespace
}  // namespace zqtest
