"""End to end through the runtime: rendered lines read by the converted recognisers."""
import unittest

import model_support as ms
import text_lines as tl
from languages import traditional_labels

CLEAR_PIXELS = 48


class ExactReading(unittest.TestCase):
    def test_english_lines(self):
        for font in tl.ENGLISH_FONTS:
            for text in tl.ENGLISH:
                with self.subTest(font=font, text=text):
                    self.assertEqual(ms.read_text('rec_eng', ms.render_line(font, CLEAR_PIXELS, text, 32)), text)

    def test_simplified_lines(self):
        for text in tl.SIMPLIFIED:
            with self.subTest(text=text):
                image = ms.render_line(tl.SIMPLIFIED_FONT, CLEAR_PIXELS, text, 32)
                self.assertEqual(ms.read_text('rec_chi_sim', image), text)

    def test_latin_through_the_chinese_network(self):
        image = ms.render_line('DejaVu Sans', CLEAR_PIXELS, tl.ENGLISH[2], 32)
        self.assertEqual(ms.read_text('rec_chi_sim', image), tl.ENGLISH[2])


class TraditionalReading(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.reads = {'rec_chi_tra': [], 'rec_chi_sim': []}
        for px in tl.PIXEL_SIZES:
            for text in tl.TRADITIONAL:
                image = ms.render_line(tl.TRADITIONAL_FONT, px, text, 32)
                for name in cls.reads:
                    cls.reads[name].append((text, ms.read_text(name, image)))

    def error_rate(self, name):
        reads = self.reads[name]
        return sum(ms.char_errors(t, g) for t, g in reads) / sum(len(t) for t, _ in reads)

    def test_lower_error_rate_than_the_simplified_labels(self):
        tra, sim = self.error_rate('rec_chi_tra'), self.error_rate('rec_chi_sim')
        self.assertLess(tra, sim, 'chi_tra %.3f, chi_sim %.3f' % (tra, sim))

    def test_no_simplified_form_in_the_output(self):
        text = ''.join(sorted(set(''.join(g for _, g in self.reads['rec_chi_tra']))))
        self.assertEqual(''.join(traditional_labels(list(text))), text)


if __name__ == '__main__':
    unittest.main(verbosity=2)
