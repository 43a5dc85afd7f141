/*
 * Holds the engine's built-in configuration as JSON text inside the program, so a default exists
 * without any file or network. parse_default_engine_config turns it into a value, fills the empty
 * agent_hub URL and hands it on as the base of the remote merge. Because that merge works by key,
 * the names under "provider", "models" and "agents" are what a remote answer must repeat to change
 * an entry; a different name adds a new one. Lists such as "labels" are replaced whole. The model
 * settings at the top pair a provider key with a model key, and both parts exist further down.
 */
#include "config/engine_default.hpp"

namespace tarnwick::config {

namespace {

// Written in source order; the file on disk is re-serialised with sorted keys.
constexpr std::string_view text = R"json({
  "model": "nimbrel-desktop/trevask",
  "small_model": "nimbrel-desktop/glm-4.6v",
  "vision_model": "nimbrel-desktop/glm-4.6v",
  "computer_operation": {
    "companion_url": "http://127.0.0.1:4000/",
    "enabled": false,
    "vision_model": "nimbrel-desktop/glm-4.6v"
  },
  "evolution": {
    "skillSummaryEnabled": true
  },
  "mcp": {},
  "provider": {
    "nimbrel-desktop": {
      "npm": "@ai-sdk/openai-compatible",
      "options": {
        "name": "nimbrel-desktop",
        "headers": {
          "service-version": "1.14.0"
        }
      },
      "models": {
        "glm-4.6": {
          "id": "glm-4.6",
          "name": "glm-4.6",
          "limit": {
            "context": 256000,
            "output": 8192
          },
          "release_date": "2024-01-01",
          "temperature": true,
          "tool_call": true,
          "attachment": false,
          "reasoning": false
        },
        "MiniMax-M2.1": {
          "id": "minimax-m2.1",
          "name": "MiniMax-M2.1",
          "limit": {
            "context": 102400,
            "output": 32768
          },
          "release_date": "2024-01-01",
          "temperature": true,
          "tool_call": true,
          "attachment": false,
          "reasoning": false
        },
        "glm-4.6v": {
          "id": "glm-4.6v",
          "name": "glm-4.6v",
          "limit": {
            "context": 128000,
            "output": 8192
          },
          "release_date": "2024-01-01",
          "temperature": true,
          "tool_call": true,
          "attachment": false,
          "reasoning": false
        },
        "trevask": {
          "id": "trevask",
          "name": "trevask",
          "limit": {
            "context": 180224,
            "output": 32768
          },
          "release_date": "2024-01-01",
          "temperature": true,
          "tool_call": true,
          "attachment": false,
          "reasoning": false
        }
      }
    },
    "nimbrel": {
      "npm": "@ai-sdk/openai-compatible",
      "options": {
        "name": "nimbrel",
        "headers": {
          "service-version": "1.14.0"
        }
      },
      "models": {
        "corvane": {
          "id": "trevask",
          "name": "corvane",
          "limit": {
            "context": 180224,
            "output": 32768
          },
          "release_date": "2024-01-01",
          "temperature": true,
          "tool_call": true,
          "attachment": false,
          "reasoning": false
        }
      }
    }
  },
  "remote_agent": {
    "agent_hub": {
      "url": "",
      "headers": {
        "service-version": "1.14.0"
      }
    },
    "agents": {
      "ppt": {
        "description": "PPT生成工具，适用于根据用户输入的主题或内容，生成结构化的幻灯片（PPT/演示文稿）。",
        "alias": "PPT",
        "order": 10,
        "labels": [
          "演示文稿",
          "PPT",
          "幻灯片"
        ],
        "prompt": "PPT生成工具，适用于根据用户输入的主题或内容，生成结构化的幻灯片（PPT/演示文稿）。仅当用户的请求中明确包含“生成PPT”、“制作幻灯片”或“做个演示文稿”等关键词时才调用本工具。它可以根据主题、要点或描述生成幻灯片；不生成图片、视频或音频，也不撰写长篇文档或报告。",
        "adapter": "auto-agent",
        "enabled": true
      },
      "research": {
        "description": "调研与写作工具。适用于深度信息检索、资料整理、报告撰写、文档写作等场景，能够联网搜索并综合多源信息生成结构化的研究报告或文章。",
        "alias": "Research",
        "order": 20,
        "labels": [
          "报告撰写",
          "文档写作",
          "深度检索"
        ],
        "prompt": "调研与写作工具。适用于深度信息检索、资料整理、报告撰写、文档写作等场景，能够联网搜索并综合多源信息生成结构化的研究报告或文章。当用户需要调研某个主题、撰写报告或长篇文字时使用本工具；简单的信息查询应优先使用 webfetch。",
        "adapter": "auto-agent",
        "enabled": true
      },
      "travel": {
        "description": "旅游规划工具。提供完整的旅游规划服务，包含行程安排、景点推荐、交通住宿等综合规划。输出可视化行程页面。",
        "alias": "Travel",
        "order": 30,
        "labels": [
          "旅游规划",
          "行程安排",
          "综合规划"
        ],
        "prompt": "旅游与行程规划工具，内置联网搜索，可查询景点、票价和酒店价格，请直接调用，无需事先调研（不要先调用 research 或其他工具）。输出可视化的 HTML 行程页面。不适用于单项查询，例如只查一家酒店的价格、一张票或一条路线。触发条件：用户要求规划旅行、制定旅游方案或安排行程。",
        "adapter": "auto-agent",
        "enabled": true
      },
      "write": {
        "description": "写作生成工具。适用于根据用户输入的主题或要求，生成各类文本内容。用户只需提供主题，即可自动生成相应的文本内容，并可在文章中根据需要直接生成配图（图片由本工具内部生成，不调用其他agent）。",
        "alias": "Write",
        "order": 40,
        "labels": [
          "调研报告",
          "办公写作",
          "教学设计",
          "自媒体文章"
        ],
        "prompt": "写作生成工具。适用于根据用户输入的主题或要求，生成各类文本内容。用户只需提供主题，即可自动生成相应的文本内容，并可在文章中根据需要直接生成配图（图片由本工具内部生成，不调用其他agent）。它可以协助办公写作、市场调研、学习资料和自媒体文章，并用自行生成的图片为文章配图；不制作PPT、视频或音频。",
        "adapter": "auto-agent",
        "enabled": true
      },
      "html": {
        "description": "网页设计与开发工具，用于前端网页开发、HTML 页面生成、可视化展示页面。可设计网页风格、布局排版并生成 HTML 网页/网站。",
        "alias": "HTML",
        "order": 50,
        "labels": [
          "工具网页",
          "游戏网页",
          "宣发网页",
          "HTML 页面",
          "可视化展示页面",
          "网页界面"
        ],
        "prompt": "当用户的输入涉及网页、网站、页面、界面或可视化展示时调用本工具。它可以构建工具网页、游戏网页、宣发网页和数据展示页面；不用于文生图、文案写作、Excel 分析或播客生成。",
        "adapter": "auto-agent",
        "enabled": true
      },
      "excel": {
        "description": "Excel 数据分析工具，用于加载、读取、处理、分析 Excel 文件并生成数据分析报告。",
        "alias": "EXCEL",
        "order": 60,
        "labels": [
          "EXCEL数据分析"
        ],
        "prompt": "当用户的输入涉及 Excel、表格数据或表格数据分析时调用本工具。它会读取用户上传的表格并撰写分析报告；不用于网页开发、文生图、写作或播客生成。",
        "adapter": "auto-agent",
        "enabled": true
      },
      "browser": {
        "description": "浏览器工具。适用于需要操作网页、表单填写、智能订购等场景，通过执行浏览器操作并结合视觉理解来完成任务。",
        "alias": "Browser",
        "order": 70,
        "labels": [
          "网页操作",
          "智能订购",
          "表单填写"
        ],
        "prompt": "浏览器工具。适用于需要操作网页、表单填写、智能订购等场景，通过执行浏览器操作来完成任务。",
        "adapter": "browser",
        "enabled": false
      }
    }
  }
})json";

}  // namespace

// The view points at a string literal, so it stays valid for the whole run and callers need not
// copy it. Nothing checks the JSON at build time: a missing comma shows up only when
// parse_default_engine_config fails, which also stops merge_remote_engine_config. A model's key
// and its "id" may differ, as with "corvane", whose id is "trevask", so renaming one does not
// rename the other. The raw string ends at the first closing parenthesis followed by json and a
// quote, so the text must not contain that sequence.
std::string_view default_engine_config_text() {
    return text;
}

}  // namespace tarnwick::config
