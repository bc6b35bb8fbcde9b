#!/usr/bin/env python3
"""big_fb2.py OUT [MEBIBYTES]: writes a made-up FB2 book of about MEBIBYTES (50) MiB, the same
bytes for the same size: parts of chapters of Bulgarian prose with titles, epigraphs, poems,
emphasis and note references, a notes body, and a few MB of pictures (a cover and plates, PNG
that does not compress) as base64 binaries."""
import base64
import random
import struct
import sys
import zlib

WORDS = (
    "бряг вятър море планина река град село къща прозорец врата път пътека нощ ден утро вечер "
    "зима лято есен пролет сняг дъжд облак слънце луна звезда огън вода камък дърво гора поле "
    "кладенец мост кула фар остров пристанище кораб лодка платно котва вълна пясък скала "
    "старец момиче момче майка баща брат сестра приятел пътник рибар овчар ковач учител "
    "говореше мълчеше вървеше гледаше чакаше помнеше пееше слушаше тръгна остана върна "
    "намери изгуби видя чу каза попита отговори се усмихна заплака заспа събуди бавно тихо "
    "дълго рано късно винаги никога отново вече още само почти далеч близо горе долу "
    "стар млад тих тъмен светъл студен топъл дълбок висок нисък бял черен червен син зелен "
    "златен сребърен древен самотен последен първи малък голям и но а или че като когато "
    "където докато защото за на в под над през към от до с без между след пред"
).split()
NAMES = ("Радослава Минкова", "Теодор Златков", "Ивайла Стоянова", "Кирил Бахчеванов")


def png(rng, width, height):
    """An RGB picture of noise over a gradient, stored almost uncompressed."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        noise = rng.randbytes(width * 3)
        for x in range(width):
            rows += bytes(((x + noise[3 * x]) & 255, (y + noise[3 * x + 1]) & 255,
                           (x + y + noise[3 * x + 2]) & 255))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(bytes(rows), 1)) + chunk(b"IEND", b""))


def sentence(rng):
    words = [rng.choice(WORDS) for _ in range(rng.randint(6, 16))]
    return words[0].capitalize() + " " + " ".join(words[1:]) + rng.choice(".....!?")


def paragraph(rng):
    text = " ".join(sentence(rng) for _ in range(rng.randint(3, 9)))
    if rng.random() < 0.2:
        words = text.split(" ")
        i = rng.randrange(len(words))
        tag = rng.choice(("emphasis", "strong"))
        words[i] = "<%s>%s</%s>" % (tag, words[i], tag)
        text = " ".join(words)
    return text


def main():
    out = sys.argv[1]
    target = int(sys.argv[2] if len(sys.argv) > 2 else 50) * 1024 * 1024
    rng = random.Random(20260101)
    pictures = [("cover.png", png(rng, 600, 900))]
    pictures += [("plate%d.png" % i, png(rng, 640, 480)) for i in range(1, 5)]
    binaries = "".join(
        '<binary id="%s" content-type="image/png">%s</binary>\n' %
        (name, base64.encodebytes(data).decode("ascii")) for name, data in pictures)
    head = (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0" '
        'xmlns:l="http://www.w3.org/1999/xlink">\n<description><title-info>'
        "<genre>prose_classic</genre><genre>adventure</genre>"
        "<author><first-name>Радослава</first-name><last-name>Минкова</last-name></author>"
        "<book-title>Хрониката на Сребърния бряг</book-title>"
        "<annotation><p>Дълга хроника на един измислен бряг, писана за изпитание.</p></annotation>"
        '<coverpage><image l:href="#cover.png"/></coverpage><lang>bg</lang>'
        '<sequence name="Сребърният бряг" number="1"/></title-info>'
        "<document-info><id>big-fb2-bench-0001</id><version>1.0</version></document-info>"
        "</description>\n<body><title><p>Хрониката на Сребърния бряг</p></title>"
        "<epigraph><p>%s</p><text-author>%s</text-author></epigraph>\n" %
        (sentence(rng), NAMES[1]))
    budget = target - len(binaries.encode()) - len(head.encode()) - 200
    notes = []
    parts = []
    size = 0
    part = 0
    while size < budget:
        part += 1
        chunks = ['<section id="part%d"><title><p>Част %d</p></title>\n' % (part, part)]
        for chapter in range(1, 26):
            chunks.append('<section id="p%dc%d"><title><p>Глава %d</p><p>%s</p></title>\n' %
                          (part, chapter, chapter, sentence(rng)))
            if chapter == 1:
                chunks.append("<epigraph><p>%s</p><text-author>%s</text-author></epigraph>\n" %
                              (sentence(rng), rng.choice(NAMES)))
            for n in range(80):
                text = paragraph(rng)
                if n == 40:
                    notes.append(sentence(rng) + " " + sentence(rng))
                    text += ' <a l:href="#n%d" type="note">[%d]</a>' % (len(notes), len(notes))
                chunks.append("<p>%s</p>\n" % text)
                if n == 60 and chapter % 5 == 0:
                    stanzas = "".join(
                        "<stanza>%s</stanza>" %
                        "".join("<v>%s</v>" % sentence(rng) for _ in range(4)) for _ in range(3))
                    chunks.append("<poem><title><p>%s</p></title>%s<text-author>%s</text-author>"
                                  "</poem>\n" % (sentence(rng), stanzas, rng.choice(NAMES)))
                if n == 70 and chapter % 10 == 0 and part <= 4:
                    chunks.append('<image l:href="#plate%d.png"/>\n' % part)
            chunks.append("</section>\n")
        chunks.append("</section>\n")
        text = "".join(chunks)
        size += len(text.encode()) + 120 * 25
        parts.append(text)
    body_notes = "".join('<section id="n%d"><title><p>%d</p></title><p>%s</p></section>\n' %
                         (i + 1, i + 1, t) for i, t in enumerate(notes))
    with open(out, "w", encoding="utf-8") as f:
        f.write(head)
        f.writelines(parts)
        f.write('</body>\n<body name="notes"><title><p>Бележки</p></title>\n')
        f.write(body_notes)
        f.write("</body>\n")
        f.write(binaries)
        f.write("</FictionBook>\n")


if __name__ == "__main__":
    main()
