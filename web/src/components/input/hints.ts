// The landing composer's rotating hints and the scene cards below it.

/** Shown after each hint, never put into the text. */
export const HINT_SUFFIX = '（按tab键使用当前提示词）';
export const HINT_INTERVAL_MS = 5000;

export const HINTS: readonly string[] = [
  '我是直播行业的运营人员，请帮我生成一份给艺人的直播培训PPT。主要内容：艺人主播带货，短视频带货新趋势，艺人做抖音直播的优势。具体要求10页左右，生动形象，通俗易懂。',
  '湖州元旦4天3晚旅游规划，12月30日坐高铁从南昌出发，要求行程不匆忙，适合全家亲子游。提供完整酒店、景点价格。',
  '帮我整理一下桌面，按文件类型排序。',
  '帮忙将工作目录中的png格式的图片转换为jpg',
  '帮忙整理当下最热点的十大经济类新闻，并做出影响分析。',
];

export interface SceneCard {
  title: string;
  description: string;
  /** The hint the card puts into the text. */
  hint: string;
  picture: 'slides' | 'travel' | 'computer' | 'report';
}

export const SCENE_CARDS: readonly SceneCard[] = [
  { title: 'PPT制作', description: '一键生成PPT，助你出彩演示', hint: HINTS[0]!, picture: 'slides' },
  { title: '出行规划', description: '智能规划行程，出行一路无忧', hint: HINTS[1]!, picture: 'travel' },
  { title: '电脑操作', description: '高效整理桌面，轻松驾驭电脑', hint: HINTS[2]!, picture: 'computer' },
  { title: '调研报告', description: '深度剖析热点，形成专业报告', hint: HINTS[4]!, picture: 'report' },
];
