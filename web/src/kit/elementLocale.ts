// The general component library's own texts, taken from the kit's locale so the
// pickers speak the same language as the rest of the kit.
import { ElConfigProvider } from 'element-plus';
import zhCn from 'element-plus/es/locale/lang/zh-cn.mjs';
import { defineComponent, h, type Component } from 'vue';

/** A wrapper that gives its slot the kit's language. */
export function withKitLocale(): Component {
  return defineComponent({
    name: 'EKitLocale',
    setup(_props, { slots }) {
      return () => h(ElConfigProvider, { locale: zhCn }, slots);
    },
  });
}
