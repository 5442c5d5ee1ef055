"""Rendered text lines of the reading tests and of the resize measurement."""
ENGLISH = [
    'Hello World 123',
    'The quick brown fox jumps',
    'Invoice No. 2024-0815',
    'Total: $1,299.50',
    'user@example.com',
    'Open the file (readme.txt)',
]
SIMPLIFIED = [
    '今天天气很好',
    '中文识别测试',
    '模型转换工具',
    '我们一起学习',
    '北京市朝阳区',
    '请继续阅读下一页',
]
TRADITIONAL = [
    '繁體中文測試',
    '強大的模組',
    '這是一個測試',
    '臺灣資訊技術',
    '請繼續閱讀下一頁',
    '歡迎來到圖書館',
    '電腦軟體開發',
    '學習語言與文學',
]
ENGLISH_FONTS = ['DejaVu Sans', 'DejaVu Serif']
SIMPLIFIED_FONT = 'Noto Sans CJK SC'
TRADITIONAL_FONT = 'Noto Sans CJK TC'
PIXEL_SIZES = [24, 48]
MEASURE_PIXEL_SIZES = [20, 24, 32, 40, 48]
