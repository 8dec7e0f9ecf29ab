<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>TRVBubbleChildrenPopup</name>
    <message>
        <source>单击或按 Enter 键打开建议，按 Esc 键关闭</source>
        <translation>Click or press Enter to open the suggestion, Esc to close it</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>关闭此建议</source>
        <translation>Closes the suggestion</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>未知的打开方式！</source>
        <translation>Unknown way of opening!</translation>
    </message>
</context>
<context>
    <name>TRVMessagePopup</name>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>关闭此消息</source>
        <translation>Closes the message</translation>
    </message>
</context>
<context>
    <name>TRVOperationGraphPopup</name>
    <message>
        <source>在图片上按 Enter 键打开消息，按 Esc 键关闭</source>
        <translation>Press Enter on the picture to open the message, Esc to close it</translation>
    </message>
    <message>
        <source>在浏览器中打开消息的页面</source>
        <translation>Opens the message&apos;s page in the browser</translation>
    </message>
    <message>
        <source>消息</source>
        <translation>Message</translation>
    </message>
</context>
<context>
    <name>TRVOperationGraphTextPopup</name>
    <message>
        <source>按 Esc 键关闭消息</source>
        <translation>Press Esc to close the message</translation>
    </message>
    <message>
        <source>消息内容</source>
        <translation>The message&apos;s content</translation>
    </message>
</context>
</TS>
