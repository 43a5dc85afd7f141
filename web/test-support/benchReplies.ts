// Long Markdown answers for the conversation benchmarks, shaped as a model writes them.

/**
 * A reply of `chars` characters: per 5,000 a heading, paragraphs, a list, two code blocks, three
 * formulas. Replies of other seeds differ in their formulas and code, so that nothing one drew is
 * remembered for the next.
 */
export function reply(chars: number, seed: number): string {
  let text = '';
  for (let i = 1; text.length < chars; i++) {
    const n = `${seed}-${i}`;
    let unit =
      `## 第 ${n} 节\n\n这一段说明第 ${n} 步的做法，含 **粗体**、*斜体*、\`代码\` 和 [链接](https://example.com/${n})。\n\n` +
      `- 第一点\n- 第二点，带 \`行内代码\`\n- 第三点\n\n能量 $E_{${seed}.${i}} = mc^2$，面积 $A = \\pi r_{${seed}.${i}}^2$。\n\n` +
      `\`\`\`ts\nexport function total${i}(values: number[]): number {\n  let sum = ${seed};\n  for (const v of values) sum += v;\n  return sum;\n}\n\`\`\`\n\n` +
      `$$\n\\int_0^{${seed}.${i}} x^2 \\, dx\n$$\n\n\`\`\`python\ndef mean_${i}(values):\n    return sum(values) / len(values) + ${seed}\n\`\`\`\n\n`;
    while (unit.length < 5000) unit += '后面的文字让这一段像模型写出的长回答一样继续下去，一句接着一句。';
    text += `${unit.slice(0, 4998)}\n\n`;
  }
  return text.slice(0, chars);
}

/** The question of turn `i` of a benchmark's history. */
export const question = (i: number): string => `第 ${i} 个问题：请说明这一步怎么做`;
